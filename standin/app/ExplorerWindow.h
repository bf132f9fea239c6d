// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The stand-in's main window (explorer): the folder tree, the items of the chosen folder,
// and the actions a user needs to try Zaft by hand.

#include "OlModel.h"

#include <QMainWindow>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

class QTimer;

class ExplorerWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit ExplorerWindow(std::shared_ptr<OlModel::Model> model);

    void closeFromModel();
    void selectFolder(const OlModel::FolderPath& folder);
    QTreeWidget* itemList() const { return m_items; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refreshFolders();
    void refreshItems();
    void refreshStatus();
    void refreshAll();
    OlModel::FolderPath currentFolder() const;
    QString currentEntryId() const;
    void openCurrent();
    void deleteCurrent();
    void newFolder();

    std::shared_ptr<OlModel::Model> m_model;
    QTreeWidget* m_folders;
    QTreeWidget* m_items;
    QLabel* m_queue;
    QTimer* m_refresh = nullptr;
    bool m_closingFromModel = false;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLine>
#include <QList>
#include <QWidget>

class PropertyBag;

// A one-pixel white outline with rounded corners along the control's own edges: the frame
// that sets off a window's body below its title band. The top edge can leave a gap of
// TitleSpace pixels after the top-left corner (before the top-right corner when the control
// lays out right to left), where a caption or picture breaks the rim.
// Only the 32 segments of the outline are drawn and only they take part in hit testing, so
// the window's drawing and the controls beneath show through and take the mouse everywhere
// else.
class RoundedCorners : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qint32 TitleSpace READ TitleSpace WRITE setTitleSpace NOTIFY TitleSpaceChanged)

public:
    static constexpr int LineCount = 32;

    explicit RoundedCorners(QWidget* parent = nullptr);

    qint32 TitleSpace() const { return mTitleSpace; }
    // A negative value is ignored; any other is stored and the outline laid out at once.
    void setTitleSpace(qint32 pixels);

    // The segments made so far: one before the first layout, LineCount after it.
    int lineCount() const { return int(mLine.size()); }
    // Segment index (first point to second point, pixels of the control).
    QLine line(int index) const { return mLine.value(index); }
    // The pixels the outline covers.
    QRegion outline() const { return mOutline; }

    // Persisted state: "TitleSpace" (default 0).
    void ReadProperties(const PropertyBag& bag);
    void WriteProperties(PropertyBag& bag) const;

signals:
    void TitleSpaceChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutLines();

    QList<QLine> mLine;
    QList<bool> mLineVisible;
    bool mLinesCreated = false;
    qint32 mTitleSpace = 0;
    QRegion mOutline;
};

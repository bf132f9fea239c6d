#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A Secret Service (org.freedesktop.secrets) whose only collection is locked, for the tests.

It holds no secret. Every call it gets is one JSON line in LOG (the method, its object path,
and the time on CLOCK_MONOTONIC, Python's time.monotonic), so a test can tell in which order
things happened. A read goes as libsecret does it: a session is opened, the items searched
(one is found, locked), Unlock answers with a prompt, and the prompt, once shown, is dismissed
as a user who will not unlock does: the reader gets no password from here.

Prints "READY" once it owns the name. Usage: fake_secret_service.py LOG   (on the test bus)
"""
import json
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.secrets"
BASE = "/org/freedesktop/secrets"
COLLECTION = BASE + "/collection/login"
ITEM = COLLECTION + "/1"
PROMPT = BASE + "/prompt/1"
SESSION = BASE + "/session/1"
SERVICE_IFACE = "org.freedesktop.Secret.Service"
COLLECTION_IFACE = "org.freedesktop.Secret.Collection"
ITEM_IFACE = "org.freedesktop.Secret.Item"
PROMPT_IFACE = "org.freedesktop.Secret.Prompt"
PROPS_IFACE = "org.freedesktop.DBus.Properties"

log = open(sys.argv[1], "a", encoding="utf-8")


def record(method, path):
    log.write(json.dumps({"call": method, "path": path, "t": time.monotonic()}) + "\n")
    log.flush()


class Properties(dbus.service.Object):
    props = {}

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        record("Get " + name, self._object_path)
        return self.props.get(interface, {})[name]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        record("GetAll", self._object_path)
        return dbus.Dictionary(self.props.get(interface, {}), signature="sv")

    @dbus.service.method(PROPS_IFACE, in_signature="ssv")
    def Set(self, interface, name, value):
        record("Set " + name, self._object_path)


class Service(Properties):
    props = {SERVICE_IFACE: {"Collections": dbus.Array([dbus.ObjectPath(COLLECTION)],
                                                       signature="o")}}

    @dbus.service.method(SERVICE_IFACE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, payload):
        record("OpenSession", self._object_path)
        if algorithm != "plain":
            raise dbus.exceptions.DBusException(
                "only plain", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String(""), dbus.ObjectPath(SESSION)

    @dbus.service.method(SERVICE_IFACE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        record("SearchItems", self._object_path)
        return dbus.Array([], signature="o"), dbus.Array([dbus.ObjectPath(ITEM)], signature="o")

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        record("Unlock", self._object_path)
        return dbus.Array([], signature="o"), dbus.ObjectPath(PROMPT)

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Lock(self, objects):
        record("Lock", self._object_path)
        return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")

    @dbus.service.method(SERVICE_IFACE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        record("GetSecrets", self._object_path)
        return dbus.Dictionary({}, signature="o(oayays)")

    @dbus.service.method(SERVICE_IFACE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        record("ReadAlias", self._object_path)
        return dbus.ObjectPath(COLLECTION if name == "default" else "/")


class Collection(Properties):
    props = {COLLECTION_IFACE: {"Locked": dbus.Boolean(True), "Label": "Login",
                                "Items": dbus.Array([dbus.ObjectPath(ITEM)], signature="o"),
                                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}}

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attributes):
        record("Collection.SearchItems", self._object_path)
        return dbus.Array([dbus.ObjectPath(ITEM)], signature="o")

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        record("CreateItem", self._object_path)
        return dbus.ObjectPath("/"), dbus.ObjectPath(PROMPT)


class Item(Properties):
    props = {ITEM_IFACE: {"Locked": dbus.Boolean(True), "Label": "a password",
                          "Attributes": dbus.Dictionary({}, signature="ss"),
                          "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}}


class Prompt(dbus.service.Object):
    @dbus.service.method(PROMPT_IFACE, in_signature="s")
    def Prompt(self, window_id):
        # The unlock dialog would show now; the user dismisses it.
        record("Prompt", self._object_path)
        GLib.timeout_add(50, lambda: self.Completed(True, dbus.Array([], signature="o"))
                         and False)

    @dbus.service.method(PROMPT_IFACE)
    def Dismiss(self):
        record("Dismiss", self._object_path)

    @dbus.service.signal(PROMPT_IFACE, signature="bv")
    def Completed(self, dismissed, result):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    objects = [Service(bus, BASE), Collection(bus, COLLECTION),
               Collection(bus, BASE + "/aliases/default"), Item(bus, ITEM), Prompt(bus, PROMPT)]
    print("READY", flush=True)
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_HUP, lambda *a: loop.quit())
    loop.run()
    del objects, name


if __name__ == "__main__":
    main()

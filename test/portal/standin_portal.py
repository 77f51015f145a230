#!/usr/bin/python3
# The portal suites' stand-in for xdg-desktop-portal: the ScreenCast
# interface (CreateSession, SelectSources, Start, OpenPipeWireRemote) on
# the private session bus it is started on, handing out the PipeWire node
# it is told to, at $XDG_RUNTIME_DIR/pipewire-0.
#
# Commands on stdin, one a line, each answered "ok":
#   mode grant|deny|never|silent   how a Start that shows the dialog ends:
#                                  granted, refused, never answered; silent
#                                  leaves every call without a reply
#   node N [W H]                   the node (and monitor size) Start gives
#   close                          closes every live session (Session::Closed)
#   forget                         every restore token handed out is void
#   mutter CONNECTOR               a granted Start casts monitor CONNECTOR of
#                                  the mutter on this bus (its own ScreenCast
#                                  interface, as xdg-desktop-portal-gnome
#                                  does), answering with mutter's node
# Lines it writes:
#   ready                          on the bus, named
#   dialog                         a Start without a valid token
#   start restored|shown TOKEN     a Start that answered, and the new token
#   token-used TOKEN               a token spent
#   session-closed PATH            a session the client closed
import os
import socket
import sys
import uuid

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
OBJECT = '/org/freedesktop/portal/desktop'
SCREENCAST = 'org.freedesktop.portal.ScreenCast'
REQUEST = 'org.freedesktop.portal.Request'
SESSION = 'org.freedesktop.portal.Session'
PROPERTIES = 'org.freedesktop.DBus.Properties'


def say(line):
    sys.stdout.write(line + '\n')
    sys.stdout.flush()


def sender_path(sender):
    return sender.lstrip(':').replace('.', '_')


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.signal(REQUEST, signature='ua{sv}')
    def Response(self, code, results):
        pass

    @dbus.service.method(REQUEST, in_signature='', out_signature='')
    def Close(self):
        self.remove_from_connection()

    def answer(self, code, results):
        def send():
            self.Response(dbus.UInt32(code), dbus.Dictionary(results, signature='sv'))
            self.remove_from_connection()
            return False
        GLib.idle_add(send)


class Session(dbus.service.Object):
    def __init__(self, portal, bus, path):
        super().__init__(bus, path)
        self.portal = portal
        self.path = path
        self.persist = 0
        self.token = ''

    @dbus.service.signal(SESSION, signature='a{sv}')
    def Closed(self, details):
        pass

    @dbus.service.method(SESSION, in_signature='', out_signature='')
    def Close(self):
        say('session-closed ' + self.path)
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJECT)
        self.bus = bus
        self.mode = 'grant'
        self.node = 0
        self.size = (0, 0)
        self.tokens = set()
        self.sessions = {}
        self.mutter = None

    def request(self, sender, options):
        token = str(options.get('handle_token', 'portal%d' % len(self.sessions)))
        return Request(self.bus, '%s/request/%s/%s' % (OBJECT, sender_path(sender), token))

    # ---- org.freedesktop.DBus.Properties
    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        if interface != SCREENCAST:
            return dbus.Dictionary({}, signature='sv')
        return dbus.Dictionary({
            'version': dbus.UInt32(4),
            'AvailableSourceTypes': dbus.UInt32(1 | 2),
            'AvailableCursorModes': dbus.UInt32(1 | 2 | 4),
        }, signature='sv')

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    # ---- org.freedesktop.portal.ScreenCast
    @dbus.service.method(SCREENCAST, in_signature='a{sv}', out_signature='o', sender_keyword='sender',
                         async_callbacks=('reply', 'error'))
    def CreateSession(self, options, sender, reply, error):
        if self.mode == 'silent':
            return
        request = self.request(sender, options)
        path = '%s/session/%s/%s' % (OBJECT, sender_path(sender), options['session_handle_token'])
        self.sessions[path] = Session(self, self.bus, path)
        reply(dbus.ObjectPath(request.path))
        request.answer(0, {'session_handle': dbus.String(path)})

    @dbus.service.method(SCREENCAST, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
    def SelectSources(self, session, options, sender):
        request = self.request(sender, options)
        live = self.sessions.get(str(session))
        if live is None:
            request.answer(2, {})
            return dbus.ObjectPath(request.path)
        live.persist = int(options.get('persist_mode', 0))
        live.token = str(options.get('restore_token', ''))
        request.answer(0, {})
        return dbus.ObjectPath(request.path)

    @dbus.service.method(SCREENCAST, in_signature='osa{sv}', out_signature='o', sender_keyword='sender')
    def Start(self, session, parent, options, sender):
        request = self.request(sender, options)
        live = self.sessions.get(str(session))
        if live is None:
            request.answer(2, {})
            return dbus.ObjectPath(request.path)
        restored = live.token in self.tokens
        if live.token:
            # A token is good for one Start, restored or not.
            self.tokens.discard(live.token)
            say('token-used ' + live.token)
        if not restored:
            say('dialog')
            if self.mode == 'deny':
                request.answer(1, {})
                return dbus.ObjectPath(request.path)
            if self.mode == 'never':
                return dbus.ObjectPath(request.path)
        results = {
            'streams': dbus.Array([dbus.Struct((dbus.UInt32(self.node), dbus.Dictionary({
                'position': dbus.Struct((dbus.Int32(0), dbus.Int32(0)), signature='ii'),
                'size': dbus.Struct((dbus.Int32(self.size[0]), dbus.Int32(self.size[1])), signature='ii'),
                'source_type': dbus.UInt32(1),
            }, signature='sv')), signature='ua{sv}')], signature='(ua{sv})'),
        }
        new = ''
        if live.persist == 2:
            new = uuid.uuid4().hex
            self.tokens.add(new)
            results['restore_token'] = dbus.String(new)
        say('start %s %s' % ('restored' if restored else 'shown', new or '-'))
        if self.mutter is None:
            request.answer(0, results)
        else:
            self.cast_mutter(request, results)
        return dbus.ObjectPath(request.path)

    # Mutter's own screen cast: a session recording the monitor, whose
    # stream names its PipeWire node once started.
    def cast_mutter(self, request, results):
        mutter = self.bus.get_object('org.gnome.Mutter.ScreenCast', '/org/gnome/Mutter/ScreenCast')
        session_path = mutter.CreateSession(dbus.Dictionary({}, signature='sv'),
                                            dbus_interface='org.gnome.Mutter.ScreenCast')
        session = self.bus.get_object('org.gnome.Mutter.ScreenCast', session_path)
        stream_path = session.RecordMonitor(self.mutter, dbus.Dictionary({'cursor-mode': dbus.UInt32(2)}, signature='sv'),
                                            dbus_interface='org.gnome.Mutter.ScreenCast.Session')
        stream = self.bus.get_object('org.gnome.Mutter.ScreenCast', stream_path)

        def added(node):
            results['streams'][0] = dbus.Struct((dbus.UInt32(node), dbus.Dictionary({
                'source_type': dbus.UInt32(1)}, signature='sv')), signature='ua{sv}')
            say('mutter-node %d' % node)
            request.answer(0, results)

        stream.connect_to_signal('PipeWireStreamAdded', added, dbus_interface='org.gnome.Mutter.ScreenCast.Stream')
        session.Start(dbus_interface='org.gnome.Mutter.ScreenCast.Session')

    @dbus.service.method(SCREENCAST, in_signature='oa{sv}', out_signature='h')
    def OpenPipeWireRemote(self, session, options):
        runtime = os.environ.get('XDG_RUNTIME_DIR', '/tmp')
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.connect(os.path.join(runtime, 'pipewire-0'))
        fd = dbus.types.UnixFd(connection.fileno())
        connection.close()
        return fd

    def command(self, line):
        words = line.split()
        if not words:
            return
        if words[0] == 'mode':
            self.mode = words[1]
        elif words[0] == 'node':
            self.node = int(words[1])
            if len(words) >= 4:
                self.size = (int(words[2]), int(words[3]))
        elif words[0] == 'close':
            for live in list(self.sessions.values()):
                live.Closed(dbus.Dictionary({}, signature='sv'))
                live.remove_from_connection()
            self.sessions.clear()
        elif words[0] == 'forget':
            self.tokens.clear()
        elif words[0] == 'mutter':
            self.mutter = words[1]
        say('ok')


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, bus)
    portal = Portal(bus)
    loop = GLib.MainLoop()

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        portal.command(line.strip())
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    say('ready')
    loop.run()
    del name


if __name__ == '__main__':
    main()

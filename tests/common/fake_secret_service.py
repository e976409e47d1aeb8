#!/usr/bin/python3
# A Secret Service (org.freedesktop.secrets) for tests, on the session bus
# the test gives it, that a test scripts over a control object of its own:
# it can answer at once or late, keep its one collection locked until the
# test lets the user answer the unlock prompt, have that prompt dismissed,
# and have no such item. It speaks the part of the protocol that the
# keyring library (libsecret) uses: the service's properties, OpenSession
# ("plain" only), SearchItems, GetSecrets and Item.GetSecret, ReadAlias,
# CreateCollection, CreateItem, Unlock with Prompt objects and their
# Completed signal, and Lock. Secrets are kept in memory only.
#
# Control (org.orvalle.test.FakeSecrets at /org/orvalle/test/FakeSecrets):
#   SetDelay(i ms)        every later answer of the service comes this late
#   SetLocked(b)          lock (or unlock, without a prompt) the collection
#   SetPrompts(s how)     "accept", "dismiss" or "hold" (until Answer)
#   Answer(s how)         ends every held prompt: "accept" or "dismiss"
#   Held() -> i           prompts shown and not yet answered
#   Calls() -> as         the service's methods called so far, in order
#   Put(s user, s server, s secret)  keeps a secret as the keychain does
#   Forget()              no item at all
#   SetRefuseWrites(b)    every item written is refused with an error of its own
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.secrets'
SERVICE_PATH = '/org/freedesktop/secrets'
COLLECTION_PATH = '/org/freedesktop/secrets/collection/login'
SERVICE_IFACE = 'org.freedesktop.Secret.Service'
COLLECTION_IFACE = 'org.freedesktop.Secret.Collection'
ITEM_IFACE = 'org.freedesktop.Secret.Item'
SESSION_IFACE = 'org.freedesktop.Secret.Session'
PROMPT_IFACE = 'org.freedesktop.Secret.Prompt'
PROPS_IFACE = 'org.freedesktop.DBus.Properties'
CONTROL_IFACE = 'org.orvalle.test.FakeSecrets'
CONTROL_PATH = '/org/orvalle/test/FakeSecrets'


class Error(dbus.exceptions.DBusException):
    def __init__(self, name, text):
        super().__init__(text, name=name)


class State:
    def __init__(self):
        self.delay_ms = 0
        self.locked = False
        self.prompts = 'accept'
        self.calls = []
        self.held = []
        self.items = {}
        self.counter = 0
        self.has_collection = True
        self.refuse_writes = False

    def next_id(self):
        self.counter += 1
        return self.counter


STATE = State()
BUS = None


def answer(ok, err, fn):
    def run():
        try:
            result = fn()
        except dbus.exceptions.DBusException as e:
            err(e)
            return False
        if result is None:
            ok()
        elif isinstance(result, tuple):
            ok(*result)
        else:
            ok(result)
        return False
    if STATE.delay_ms > 0:
        GLib.timeout_add(STATE.delay_ms, run)
    else:
        run()


class Prompt(dbus.service.Object):
    def __init__(self, on_accept, result_if_dismissed):
        self.path = '/org/freedesktop/secrets/prompt/p%d' % STATE.next_id()
        super().__init__(BUS, self.path)
        self.on_accept = on_accept
        self.dismissed_result = result_if_dismissed
        self.done = False

    def finish(self, how):
        if self.done:
            return
        self.done = True
        if how == 'accept':
            self.Completed(False, self.on_accept())
        else:
            self.Completed(True, self.dismissed_result)
        self.remove_from_connection()

    @dbus.service.method(PROMPT_IFACE, in_signature='s', out_signature='')
    def Prompt(self, window_id):
        STATE.calls.append('Prompt')
        if STATE.prompts == 'hold':
            STATE.held.append(self)
        else:
            how = STATE.prompts
            GLib.idle_add(lambda: (self.finish(how), False)[1])

    @dbus.service.method(PROMPT_IFACE, in_signature='', out_signature='')
    def Dismiss(self):
        STATE.calls.append('Dismiss')
        if self in STATE.held:
            STATE.held.remove(self)
        GLib.idle_add(lambda: (self.finish('dismiss'), False)[1])

    @dbus.service.signal(PROMPT_IFACE, signature='bv')
    def Completed(self, dismissed, result):
        pass


class Session(dbus.service.Object):
    def __init__(self):
        self.path = '/org/freedesktop/secrets/session/s%d' % STATE.next_id()
        super().__init__(BUS, self.path)

    @dbus.service.method(SESSION_IFACE, in_signature='', out_signature='')
    def Close(self):
        self.remove_from_connection()


class Item(dbus.service.Object):
    def __init__(self, attributes, label, secret, content_type):
        self.path = COLLECTION_PATH + '/i%d' % STATE.next_id()
        super().__init__(BUS, self.path)
        self.attributes = dict(attributes)
        self.label = label
        self.secret = bytes(secret)
        self.content_type = content_type

    def props(self):
        return {
            'Locked': dbus.Boolean(STATE.locked),
            'Attributes': dbus.Dictionary(self.attributes, signature='ss'),
            'Label': dbus.String(self.label),
            'Created': dbus.UInt64(0),
            'Modified': dbus.UInt64(0),
        }

    def secret_struct(self, session):
        return dbus.Struct((dbus.ObjectPath(session), dbus.ByteArray(b''), dbus.ByteArray(self.secret),
                            dbus.String(self.content_type)), signature='oayays')

    @dbus.service.method(ITEM_IFACE, in_signature='o', out_signature='(oayays)',
                         async_callbacks=('ok', 'err'))
    def GetSecret(self, session, ok, err):
        STATE.calls.append('GetSecret')

        def run():
            if STATE.locked:
                raise Error('org.freedesktop.Secret.Error.IsLocked', 'The item is locked')
            return (self.secret_struct(session),)
        answer(ok, err, run)

    @dbus.service.method(ITEM_IFACE, in_signature='', out_signature='o')
    def Delete(self):
        STATE.calls.append('Delete')
        STATE.items.pop(self.path, None)
        self.remove_from_connection()
        return dbus.ObjectPath('/')

    @dbus.service.method(PROPS_IFACE, in_signature='ss', out_signature='v')
    def Get(self, iface, name):
        return self.props()[name]

    @dbus.service.method(PROPS_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, iface):
        return self.props()

    @dbus.service.method(PROPS_IFACE, in_signature='ssv', out_signature='')
    def Set(self, iface, name, value):
        if name == 'Attributes':
            self.attributes = dict(value)
        elif name == 'Label':
            self.label = str(value)


def matching(attributes):
    return [i for i in STATE.items.values()
            if all(i.attributes.get(k) == v for k, v in attributes.items())]


class Collection(dbus.service.Object):
    # The keyring library reaches the default collection by its alias path.
    def __init__(self, path=COLLECTION_PATH):
        super().__init__(BUS, path)

    def props(self):
        return {
            'Items': dbus.Array([dbus.ObjectPath(p) for p in STATE.items], signature='o'),
            'Label': dbus.String('Login'),
            'Locked': dbus.Boolean(STATE.locked),
            'Created': dbus.UInt64(0),
            'Modified': dbus.UInt64(0),
        }

    @dbus.service.method(COLLECTION_IFACE, in_signature='a{sv}(oayays)b', out_signature='oo',
                         async_callbacks=('ok', 'err'))
    def CreateItem(self, properties, secret, replace, ok, err):
        STATE.calls.append('CreateItem')

        def run():
            if STATE.locked:
                raise Error('org.freedesktop.Secret.Error.IsLocked', 'The collection is locked')
            if STATE.refuse_writes:
                raise Error('org.freedesktop.DBus.Error.Failed', 'The disk holding the keyring is full')
            attributes = dict(properties.get('org.freedesktop.Secret.Item.Attributes', {}))
            label = str(properties.get('org.freedesktop.Secret.Item.Label', ''))
            item = None
            if replace:
                same = [i for i in STATE.items.values() if i.attributes == attributes]
                item = same[0] if same else None
            if item is None:
                item = Item(attributes, label, secret[2], str(secret[3]))
                STATE.items[item.path] = item
            else:
                item.secret = bytes(secret[2])
                item.label = label
            return (dbus.ObjectPath(item.path), dbus.ObjectPath('/'))
        answer(ok, err, run)

    @dbus.service.method(COLLECTION_IFACE, in_signature='a{ss}', out_signature='ao')
    def SearchItems(self, attributes):
        STATE.calls.append('Collection.SearchItems')
        return dbus.Array([dbus.ObjectPath(i.path) for i in matching(attributes)], signature='o')

    @dbus.service.method(PROPS_IFACE, in_signature='ss', out_signature='v')
    def Get(self, iface, name):
        return self.props()[name]

    @dbus.service.method(PROPS_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, iface):
        return self.props()

    @dbus.service.method(PROPS_IFACE, in_signature='ssv', out_signature='')
    def Set(self, iface, name, value):
        pass


class Service(dbus.service.Object):
    def __init__(self):
        super().__init__(BUS, SERVICE_PATH)

    def props(self):
        return {'Collections': dbus.Array([dbus.ObjectPath(COLLECTION_PATH)], signature='o')}

    @dbus.service.method(SERVICE_IFACE, in_signature='sv', out_signature='vo',
                         async_callbacks=('ok', 'err'))
    def OpenSession(self, algorithm, argument, ok, err):
        STATE.calls.append('OpenSession')

        def run():
            if algorithm != 'plain':
                raise Error('org.freedesktop.DBus.Error.NotSupported', 'only plain sessions')
            return (dbus.String('', variant_level=1), dbus.ObjectPath(Session().path))
        answer(ok, err, run)

    @dbus.service.method(SERVICE_IFACE, in_signature='a{ss}', out_signature='aoao',
                         async_callbacks=('ok', 'err'))
    def SearchItems(self, attributes, ok, err):
        STATE.calls.append('SearchItems')

        def run():
            found = [dbus.ObjectPath(i.path) for i in matching(attributes)]
            none = dbus.Array([], signature='o')
            if STATE.locked:
                return (none, dbus.Array(found, signature='o'))
            return (dbus.Array(found, signature='o'), none)
        answer(ok, err, run)

    @dbus.service.method(SERVICE_IFACE, in_signature='ao', out_signature='aoo',
                         async_callbacks=('ok', 'err'))
    def Unlock(self, objects, ok, err):
        STATE.calls.append('Unlock')

        def run():
            if not STATE.locked:
                return (dbus.Array(objects, signature='o'), dbus.ObjectPath('/'))

            def accepted():
                STATE.locked = False
                return dbus.Array(objects, signature='o', variant_level=1)
            prompt = Prompt(accepted, dbus.Array([], signature='o', variant_level=1))
            return (dbus.Array([], signature='o'), dbus.ObjectPath(prompt.path))
        answer(ok, err, run)

    @dbus.service.method(SERVICE_IFACE, in_signature='ao', out_signature='aoo')
    def Lock(self, objects):
        STATE.calls.append('Lock')
        STATE.locked = True
        return (dbus.Array(objects, signature='o'), dbus.ObjectPath('/'))

    @dbus.service.method(SERVICE_IFACE, in_signature='aoo', out_signature='a{o(oayays)}',
                         async_callbacks=('ok', 'err'))
    def GetSecrets(self, items, session, ok, err):
        STATE.calls.append('GetSecrets')

        def run():
            out = {}
            if not STATE.locked:
                for path in items:
                    if path in STATE.items:
                        out[dbus.ObjectPath(path)] = STATE.items[path].secret_struct(session)
            return (dbus.Dictionary(out, signature='o(oayays)'),)
        answer(ok, err, run)

    @dbus.service.method(SERVICE_IFACE, in_signature='s', out_signature='o',
                         async_callbacks=('ok', 'err'))
    def ReadAlias(self, name, ok, err):
        STATE.calls.append('ReadAlias')

        def run():
            known = name == 'default' and STATE.has_collection
            return (dbus.ObjectPath(COLLECTION_PATH if known else '/'),)
        answer(ok, err, run)

    @dbus.service.method(SERVICE_IFACE, in_signature='so', out_signature='')
    def SetAlias(self, name, collection):
        STATE.calls.append('SetAlias')

    @dbus.service.method(SERVICE_IFACE, in_signature='a{sv}s', out_signature='oo')
    def CreateCollection(self, properties, alias):
        STATE.calls.append('CreateCollection')

        def accepted():
            STATE.has_collection = True
            STATE.locked = False
            return dbus.ObjectPath(COLLECTION_PATH, variant_level=1)
        prompt = Prompt(accepted, dbus.ObjectPath('/', variant_level=1))
        return (dbus.ObjectPath('/'), dbus.ObjectPath(prompt.path))

    @dbus.service.method(PROPS_IFACE, in_signature='ss', out_signature='v')
    def Get(self, iface, name):
        return self.props()[name]

    @dbus.service.method(PROPS_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, iface):
        return self.props() if iface in ('', SERVICE_IFACE) else {}

    @dbus.service.method(PROPS_IFACE, in_signature='ssv', out_signature='')
    def Set(self, iface, name, value):
        pass


class Control(dbus.service.Object):
    def __init__(self):
        super().__init__(BUS, CONTROL_PATH)

    @dbus.service.method(CONTROL_IFACE, in_signature='i', out_signature='')
    def SetDelay(self, ms):
        STATE.delay_ms = int(ms)

    @dbus.service.method(CONTROL_IFACE, in_signature='b', out_signature='')
    def SetLocked(self, locked):
        STATE.locked = bool(locked)

    @dbus.service.method(CONTROL_IFACE, in_signature='b', out_signature='')
    def SetCollection(self, present):
        STATE.has_collection = bool(present)

    @dbus.service.method(CONTROL_IFACE, in_signature='b', out_signature='')
    def SetRefuseWrites(self, refuse):
        STATE.refuse_writes = bool(refuse)

    @dbus.service.method(CONTROL_IFACE, in_signature='s', out_signature='')
    def SetPrompts(self, how):
        STATE.prompts = str(how)

    @dbus.service.method(CONTROL_IFACE, in_signature='s', out_signature='')
    def Answer(self, how):
        held, STATE.held = STATE.held, []
        for prompt in held:
            prompt.finish(str(how))

    @dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='i')
    def Held(self):
        return len(STATE.held)

    @dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='as')
    def Calls(self):
        return dbus.Array(STATE.calls, signature='s')

    @dbus.service.method(CONTROL_IFACE, in_signature='sss', out_signature='')
    def Put(self, user, server, secret):
        attributes = {'user': str(user), 'server': str(server), 'type': 'plaintext',
                      'xdg:schema': 'org.qt.keychain'}
        for item in list(STATE.items.values()):
            if item.attributes.get('user') == user and item.attributes.get('server') == server:
                item.secret = str(secret).encode()
                return
        item = Item(attributes, 'Password for %s on %s' % (user, server), str(secret).encode(), 'text/plain')
        STATE.items[item.path] = item

    @dbus.service.method(CONTROL_IFACE, in_signature='ss', out_signature='s')
    def Peek(self, user, server):
        for item in STATE.items.values():
            if item.attributes.get('user') == user and item.attributes.get('server') == server:
                return item.secret.decode(errors='replace')
        return ''

    @dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='')
    def Forget(self):
        for item in list(STATE.items.values()):
            item.remove_from_connection()
        STATE.items.clear()


def main():
    global BUS
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    BUS = dbus.SessionBus()
    Service()
    Collection()
    Collection('/org/freedesktop/secrets/aliases/default')
    Control()
    name = dbus.service.BusName(BUS_NAME, BUS, do_not_queue=True)
    sys.stdout.write('ready\n')
    sys.stdout.flush()
    GLib.MainLoop().run()
    del name


if __name__ == '__main__':
    main()

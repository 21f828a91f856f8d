'''GeoClue2 for tests: the manager, one client per caller and its locations.

Parameters: "NeverAnswer": true makes GetClient never answer (as GeoClue
does while no agent runs for the caller's user).
Test controls on the manager (org.freedesktop.DBus.Mock): EmitLocation(dddd
latitude, longitude, accuracy, speed), SetStartError(s message: empty for
none), SetActive(b) on every client.
'''

import dbus

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.GeoClue2'
MAIN_OBJ = '/org/freedesktop/GeoClue2/Manager'
MAIN_IFACE = 'org.freedesktop.GeoClue2.Manager'
SYSTEM_BUS = True

CLIENT_IFACE = 'org.freedesktop.GeoClue2.Client'
LOCATION_IFACE = 'org.freedesktop.GeoClue2.Location'


def load(mock, parameters):
    mock.never_answer = bool(parameters.get('NeverAnswer', False))
    mock.start_error = ''
    mock.location_count = 0
    mock.AddProperties(MAIN_IFACE, {'InUse': False, 'AvailableAccuracyLevel': dbus.UInt32(8)})


def client_path(sender):
    return '/org/freedesktop/GeoClue2/Client/' + str(abs(hash(sender)) % 100000)


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='o', sender_keyword='sender',
                     async_callbacks=('reply', 'error'))
def GetClient(self, sender, reply, error):
    if self.never_answer:
        return
    path = client_path(sender)
    if path not in mockobject.objects:
        manager = self
        self.AddObject(path, CLIENT_IFACE, {
            'Location': dbus.ObjectPath('/'),
            'DistanceThreshold': dbus.UInt32(0),
            'TimeThreshold': dbus.UInt32(0),
            'DesktopId': '',
            'RequestedAccuracyLevel': dbus.UInt32(0),
            'Active': False,
        }, [
            ('Start', '', '', 'objects["' + MAIN_OBJ + '"].StartClient("' + path + '")'),
            ('Stop', '', '', 'self.UpdateProperties("' + CLIENT_IFACE + '", {"Active": dbus.Boolean(False)})'),
        ])
    reply(dbus.ObjectPath(path))


@dbus.service.method(MAIN_IFACE, in_signature='o', out_signature='')
def DeleteClient(self, path):
    if path in mockobject.objects:
        self.RemoveObject(path)


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='')
def StartClient(self, path):
    client = mockobject.objects[path]
    if not client.Get(CLIENT_IFACE, 'DesktopId'):
        raise dbus.exceptions.DBusException("'DesktopId' property must be set",
                                            name='org.freedesktop.DBus.Error.AccessDenied')
    if self.start_error:
        raise dbus.exceptions.DBusException(self.start_error, name='org.freedesktop.DBus.Error.AccessDenied')
    client.UpdateProperties(CLIENT_IFACE, {'Active': dbus.Boolean(True)})


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetStartError(self, message):
    self.start_error = message


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def SetActive(self, active):
    for path, obj in list(mockobject.objects.items()):
        if path.startswith('/org/freedesktop/GeoClue2/Client/') and '/Location/' not in path:
            obj.UpdateProperties(CLIENT_IFACE, {'Active': dbus.Boolean(active)})


@dbus.service.method(MOCK_IFACE, in_signature='dddd', out_signature='')
def EmitLocation(self, latitude, longitude, accuracy, speed):
    for path, client in list(mockobject.objects.items()):
        if not path.startswith('/org/freedesktop/GeoClue2/Client/') or '/Location/' in path:
            continue
        if not client.Get(CLIENT_IFACE, 'Active'):
            continue
        self.location_count += 1
        location = path + '/Location/' + str(self.location_count)
        self.AddObject(location, LOCATION_IFACE, {
            'Latitude': dbus.Double(latitude),
            'Longitude': dbus.Double(longitude),
            'Accuracy': dbus.Double(accuracy),
            'Altitude': dbus.Double(-1.7976931348623157e+308),
            'Speed': dbus.Double(speed),
            'Heading': dbus.Double(-1.0),
            'Description': '',
            'Timestamp': dbus.Struct((dbus.UInt64(1700000000), dbus.UInt64(0)), signature='tt'),
        }, [])
        old = client.Get(CLIENT_IFACE, 'Location')
        client.Set(CLIENT_IFACE, 'Location', dbus.ObjectPath(location))
        client.EmitSignal(CLIENT_IFACE, 'LocationUpdated', 'oo', [old, dbus.ObjectPath(location)])

#pragma once

#include "net/NetworkIdentity.h"

#include <chrono>

namespace quorvik::net {

// The Wi-Fi names as NetworkManager knows them (system bus:
// GetDeviceByIpIface, the device's ActiveAccessPoint, the access point's
// Ssid), each call bounded by `limit`. Nothing for a device that is no Wi-Fi,
// and when the bus or NetworkManager is not there or does not answer in time.
WifiNameSource networkManagerWifiNames(std::chrono::milliseconds limit = std::chrono::milliseconds(300));

} // namespace quorvik::net

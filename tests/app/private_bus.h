#pragma once

#include <string>

namespace quillory::testing {

// The configuration of a private D-Bus daemon listening in `dir`: nothing
// activatable, everyone may talk and own names. The window tests and the
// window benchmark each start one, so no signal reaches the user's own buses.
inline std::string private_bus_config(const std::string& dir) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace quillory::testing

/*
 * Stands in for MQTT in the Windows build: the options are refused with a reason, and the
 * remaining functions have nothing to do.
 */
#include "MqttOptions.h"

namespace tolvane::announce::mqtt {

std::string MqttOptionsHelp()
{
    return "\n"
           "MQTT:\n"
           "  --mqtt URL           not in this build: publishing the calls on an MQTT\n"
           "                       broker is for the native build only (Debian has no\n"
           "                       Windows build of libmosquitto)\n"
           "  --follow NODE        not in this build either: following another desk's\n"
           "                       calls on the broker is for the native build only\n";
}

// Refuses whatever option it is given and leaves the settings alone; --mqtt, for one, gives
// "--mqtt is not in this build: MQTT is for the native build only".
bool TakeMqttOption(const std::string &option, const std::string & /*value*/,
                    MqttSettings & /*settings*/, std::string &error)
{
    error = option + " is not in this build: MQTT is for the native build only";
    return false;
}

// No option gets into the settings here, so none can contradict another.
bool CheckMqttOptions(const MqttSettings & /*settings*/, std::string & /*error*/)
{
    return true;
}

Publishing *StartPublishing(const MqttSettings & /*settings*/, const std::string & /*version*/,
                            SourceLines /*lines*/, std::string & /*error*/)
{
    return nullptr;  // never asked: --mqtt is refused
}

}  // namespace tolvane::announce::mqtt

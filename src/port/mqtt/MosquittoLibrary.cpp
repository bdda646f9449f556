#include "port/mqtt/MosquittoLibrary.h"

#include "port/basics/Error.h"

#include <dlfcn.h>

namespace port {

namespace {

// The client library's package: what to install when it cannot be loaded.
constexpr const char* libraryFix = "install the MQTT client library: sudo apt install libmosquitto1";

[[noreturn]] void cannotLoad(const std::string& fileName, const char* why)
{
    throw Error(ExitCode::Failed,
                "cannot load the MQTT client library " + fileName + ": " + (why ? why : "no reason given"),
                libraryFix);
}

template <typename Function>
void find(void* library, const std::string& fileName, const char* name, Function& f)
{
    dlerror();
    f = reinterpret_cast<Function>(dlsym(library, name));
    if (!f)
        cannotLoad(fileName, dlerror());
}

} // namespace

MosquittoLibrary loadMosquittoLibrary(const std::string& fileName)
{
    void* library = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        cannotLoad(fileName, dlerror());
    MosquittoLibrary l{};
    find(library, fileName, "mosquitto_lib_init", l.libInit);
    find(library, fileName, "mosquitto_lib_cleanup", l.libCleanup);
    find(library, fileName, "mosquitto_strerror", l.strerror);
    find(library, fileName, "mosquitto_connack_string", l.connackString);
    find(library, fileName, "mosquitto_new", l.create);
    find(library, fileName, "mosquitto_destroy", l.destroy);
    find(library, fileName, "mosquitto_connect_with_flags_callback_set", l.connectWithFlagsCallbackSet);
    find(library, fileName, "mosquitto_disconnect_callback_set", l.disconnectCallbackSet);
    find(library, fileName, "mosquitto_message_callback_set", l.messageCallbackSet);
    find(library, fileName, "mosquitto_publish_callback_set", l.publishCallbackSet);
    find(library, fileName, "mosquitto_reconnect_delay_set", l.reconnectDelaySet);
    find(library, fileName, "mosquitto_int_option", l.intOption);
    find(library, fileName, "mosquitto_will_set", l.willSet);
    find(library, fileName, "mosquitto_username_pw_set", l.usernamePwSet);
    find(library, fileName, "mosquitto_tls_set", l.tlsSet);
    find(library, fileName, "mosquitto_connect", l.connect);
    find(library, fileName, "mosquitto_disconnect", l.disconnect);
    find(library, fileName, "mosquitto_loop", l.loop);
    find(library, fileName, "mosquitto_loop_start", l.loopStart);
    find(library, fileName, "mosquitto_loop_stop", l.loopStop);
    find(library, fileName, "mosquitto_publish", l.publish);
    find(library, fileName, "mosquitto_subscribe", l.subscribe);
    find(library, fileName, "mosquitto_socket", l.socket);
    return l;
}

const MosquittoLibrary& mosquittoLibrary()
{
    struct Initialised
    {
        MosquittoLibrary functions = loadMosquittoLibrary("libmosquitto.so.1");
        Initialised() { functions.libInit(); }
        ~Initialised() { functions.libCleanup(); }
    };
    static const Initialised library;
    return library.functions;
}

} // namespace port

#include "python/ScriptPort.h"

#include "port/basics/Error.h"
#include "port/owning/OpenPort.h"

namespace voltarix_python {

port::Error closedError()
{
    return port::Error(port::ExitCode::Usage, "the port is closed",
                       "open it again: voltarix.open(), or use it inside its with block");
}

Session::Session(const std::string& portText, const std::string& via)
{
    port::OpenedPort opened = port::openPort(portText, via);
    chosen = opened.choice;
    shared = std::make_unique<port::SharedPort>(std::move(opened.port));
}

port::TriggerSender& Session::triggers()
{
    std::call_once(triggersMade, [this] { sender = std::make_unique<port::TriggerSender>(*shared); });
    if (!sender)
        throw closedError();
    return *sender;
}

void Session::finish()
{
    closingFlag = true;
    std::call_once(triggersMade, [] {}); // no sender made from now on
    if (sender)
        sender->finish();
}

} // namespace voltarix_python

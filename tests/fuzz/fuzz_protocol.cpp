// The lines a port's owner reads from its socket, from anyone: each is either a request that
// survives being written out and read again unchanged, or refused with a usage error that
// tells the client how to ask, and that refusal reaches the client as it was (a fix or none).
// The client's reading of the owner's answers: an answer or a port::Error, nothing else.

#include "port/basics/Error.h"
#include "port/owning/Protocol.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The owner's error line, read back by the client: the same code, words and fix ("" for none).
void checkErrorReachesClient(const port::Error& error)
{
    const std::string written = port::errorReply(error);
    if (written.empty() || written.back() != '\n' ||
        (error.fix().empty() && written.find("\"fix\":null") == std::string::npos))
        std::abort();
    try {
        port::parseReply(std::string_view(written).substr(0, written.size() - 1));
    } catch (const port::Error& back) {
        if (back.code() != error.code() || back.fix() != error.fix())
            std::abort();
        return;
    }
    std::abort();
}

void checkRequest(std::string_view line)
{
    port::Request request;
    try {
        request = port::parseRequest(line);
    } catch (const port::Error& error) {
        if (error.code() != port::ExitCode::Usage || error.fix().empty())
            std::abort();
        checkErrorReachesClient(error);
        checkErrorReachesClient(port::Error(error.code(), error.what()));
        return;
    }
    if (line.size() > port::maxLineLength)
        std::abort();
    const std::string written = port::requestLine(request);
    if (written.empty() || written.back() != '\n' || written.size() - 1 > port::maxLineLength)
        std::abort();
    const port::Request again = port::parseRequest(std::string_view(written).substr(0, written.size() - 1));
    if (again.op != request.op || (request.op != port::Request::Op::Hello && again.reg != request.reg) ||
        again.value != request.value || again.mask != request.mask || again.bits != request.bits)
        std::abort();
}

void checkReply(std::string_view line)
{
    try {
        port::parseReply(line);
    } catch (const port::Error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    checkRequest(line);
    checkReply(line);
    return 0;
}

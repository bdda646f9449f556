#include "port/owning/Protocol.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace port {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void refuse(const std::string& why)
{
    throw Error(ExitCode::Usage, "bad request: " + why,
                R"(send one JSON object a line, e.g. {"op":"read","register":"data"})");
}

Json objectFrom(std::string_view line, bool request)
{
    Json json = Json::parse(line.begin(), line.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        if (request)
            refuse("not a JSON object");
        throw Error(ExitCode::Failed, "the port's owner answered something that is not a JSON object",
                    "check that the socket belongs to voltarix-port serve");
    }
    return json;
}

std::uint8_t byteField(const Json& json, const char* name)
{
    const auto field = json.find(name);
    if (field == json.end() || !field->is_number_unsigned() || field->get<std::uint64_t>() > 255)
        refuse(std::string("\"") + name + "\" must be a number from 0 to 255");
    return static_cast<std::uint8_t>(field->get<std::uint64_t>());
}

Register registerField(const Json& json)
{
    const auto field = json.find("register");
    if (field == json.end() || !field->is_string())
        refuse("\"register\" must be \"data\", \"status\" or \"control\"");
    const auto reg = registerNamed(field->get_ref<const std::string&>());
    if (!reg)
        refuse("\"register\" must be \"data\", \"status\" or \"control\"");
    return *reg;
}

Request::Op opField(const Json& json)
{
    const auto field = json.find("op");
    const std::string op = field != json.end() && field->is_string() ? field->get<std::string>() : "";
    if (op == "hello")
        return Request::Op::Hello;
    if (op == "read")
        return Request::Op::Read;
    if (op == "write")
        return Request::Op::Write;
    if (op == "update")
        return Request::Op::Update;
    refuse("\"op\" must be \"hello\", \"read\", \"write\" or \"update\"");
}

std::string line(const Json& json)
{
    return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Reply replyFrom(const Json& json);

} // namespace

Request parseRequest(std::string_view text)
{
    if (text.size() > maxLineLength)
        refuse("longer than " + std::to_string(maxLineLength) + " bytes");
    const Json json = objectFrom(text, true);
    Request request;
    request.op = opField(json);
    if (request.op == Request::Op::Hello)
        return request;
    request.reg = registerField(json);
    if (request.op == Request::Op::Write)
        request.value = byteField(json, "value");
    if (request.op == Request::Op::Update) {
        request.mask = byteField(json, "mask");
        request.bits = byteField(json, "bits");
    }
    return request;
}

// Written by hand: a served command sends one a port access, and the owner's round trip is
// held against a bare socket echo.
std::string requestLine(const Request& request)
{
    const std::string reg = std::string(",\"register\":\"") + std::string(registerName(request.reg)) + "\"";
    switch (request.op) {
    case Request::Op::Hello:
        break;
    case Request::Op::Read:
        return "{\"op\":\"read\"" + reg + "}\n";
    case Request::Op::Write:
        return "{\"op\":\"write\"" + reg + ",\"value\":" + std::to_string(request.value) + "}\n";
    case Request::Op::Update:
        return "{\"op\":\"update\"" + reg + ",\"mask\":" + std::to_string(request.mask) +
               ",\"bits\":" + std::to_string(request.bits) + "}\n";
    }
    return "{\"op\":\"hello\"}\n";
}

std::string greetingReply(const PortGreeting& greeting)
{
    Json json{{"ok", true},          {"port", greeting.port},
              {"via", greeting.via}, {"control_readback", greeting.controlReadsBack},
              {"pid", greeting.pid}, {"command", greeting.command}};
    if (greeting.via == "sim")
        json["plug"] = greeting.plug;
    return line(json);
}

std::string valueReply(std::uint8_t value)
{
    return "{\"ok\":true,\"value\":" + std::to_string(value) + "}\n";
}

std::string errorReply(const Error& error)
{
    return line(Json{{"ok", false},
                     {"code", static_cast<int>(error.code())},
                     {"error", error.what()},
                     {"fix", error.fix().empty() ? Json(nullptr) : Json(error.fix())}});
}

Reply parseReply(std::string_view text)
{
    // The answer to nearly every request, as valueReply() writes it, read without a parser.
    constexpr std::string_view valuePrefix = "{\"ok\":true,\"value\":";
    if (text.starts_with(valuePrefix) && text.ends_with('}')) {
        const std::string_view digits = text.substr(valuePrefix.size(), text.size() - valuePrefix.size() - 1);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty() && value <= 255 &&
            (digits.size() == 1 || digits[0] != '0'))
            return Reply{static_cast<std::uint8_t>(value), std::nullopt};
    }
    try {
        return replyFrom(objectFrom(text, false));
    } catch (const Json::exception&) {
        throw Error(ExitCode::Failed, "the port's owner answered fields of the wrong kind",
                    "check that the socket belongs to voltarix-port serve");
    }
}

namespace {

Reply replyFrom(const Json& json)
{
    const auto ok = json.find("ok");
    if (ok == json.end() || !ok->is_boolean())
        throw Error(ExitCode::Failed, "the port's owner answered without saying whether it worked");
    if (!ok->get<bool>()) {
        const int code = json.value("code", 1);
        const ExitCode exit = code >= 1 && code <= 4 ? static_cast<ExitCode>(code) : ExitCode::Failed;
        const auto fix = json.find("fix");
        throw Error(exit, json.value("error", std::string("the port's owner refused")),
                    fix != json.end() && fix->is_string() ? fix->get<std::string>() : std::string());
    }
    Reply reply;
    if (const auto value = json.find("value"); value != json.end()) {
        if (!value->is_number_unsigned() || value->get<std::uint64_t>() > 255)
            throw Error(ExitCode::Failed, "the port's owner answered a value that is no byte");
        reply.value = static_cast<std::uint8_t>(value->get<std::uint64_t>());
    }
    if (json.contains("via"))
        reply.greeting =
            PortGreeting{json.value("port", std::string()),    json.value("via", std::string()),
                         json.value("control_readback", true), json.value("pid", 0L),
                         json.value("command", std::string()), json.value("plug", std::string())};
    return reply;
}

} // namespace

} // namespace port

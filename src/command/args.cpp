/*
 * Builds the sentences for arguments that cannot be decoded. decode_one passes the text of
 * missing_key or bytes_payload to argument_error as its reason, so command and key appear twice in
 * the final message.
 */
#include "command/args.hpp"

namespace sorvel::command::args {

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

}  // namespace sorvel::command::args

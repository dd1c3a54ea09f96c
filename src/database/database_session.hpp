#pragma once

// A console's open connection pair. Copies share the connections; they close
// when the last copy goes.

#include <cstdint>
#include <memory>
#include <string>

#include "postgres/connection.hpp"

namespace sorvel::ssh {
class SshTunnel;
}

namespace sorvel::database {

struct DatabaseSession {
    std::string connection_id;
    postgres::SharedConnection sql;      // the "SQL session"
    postgres::SharedConnection control;  // the "Control session" (the same connection in the one-connection form)
    std::shared_ptr<ssh::SshTunnel> ssh;
    std::uint32_t backend_pid = 0;
    bool read_only = false;
};

// The next id of the process-wide connection counter: "1", "2", ...
std::string next_connection_id();

}  // namespace sorvel::database

// sorvel-credentials: reads, writes or deletes one keyring item per run for a
// verified parent. Until the keyring protocol lands it refuses every request.
#include <cstdio>

int main() {
    std::fputs("{\"status\":1,\"message\":\"The credentials broker is not available in this build of Sorvel yet.\"}\n",
               stdout);
    return 1;
}

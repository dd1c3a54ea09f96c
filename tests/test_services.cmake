# Real services for the tests, started once per test run on loopback and
# stopped after: each is a CTest fixture whose setup writes
# <services dir>/<name>/<name>.env for the tests to read.
set(SORVEL_TEST_SERVICES_DIR ${CMAKE_BINARY_DIR}/test-services)

# sorvel_service(<name> [INSTANCE <instance>]): the fixture <name>, or with an
# instance a separate copy of the service, fixture <name>@<instance>, writing
# <services dir>/<instance>/<name>/<name>.env.
function(sorvel_service name)
  cmake_parse_arguments(S "" "INSTANCE" "" ${ARGN})
  set(script ${PROJECT_SOURCE_DIR}/scripts/test-services/${name})
  set(fixture ${name})
  set(test service_${name})
  set(state ${SORVEL_TEST_SERVICES_DIR}/${name})
  if(S_INSTANCE)
    set(fixture ${name}@${S_INSTANCE})
    set(test service_${S_INSTANCE}_${name})
    set(state ${SORVEL_TEST_SERVICES_DIR}/${S_INSTANCE}/${name})
  endif()
  add_test(NAME ${test}_start COMMAND ${script} start ${state})
  add_test(NAME ${test}_stop COMMAND ${script} stop ${state})
  # A hang guard only: making the test models takes minutes on a small or busy machine.
  set_tests_properties(${test}_start PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 600)
  set_tests_properties(${test}_stop PROPERTIES FIXTURES_CLEANUP ${fixture} TIMEOUT 60)
  if(name STREQUAL "sshd")
    # Every SSH server of the run copies one set of keys instead of making its own.
    set_tests_properties(${test}_start PROPERTIES FIXTURES_REQUIRED sshd-keys
      ENVIRONMENT "SORVEL_TEST_SSH_KEY_SET=${SORVEL_TEST_SERVICES_DIR}/sshd-keys")
  endif()
endfunction()

# A throw-away PostgreSQL 15 cluster with SCRAM authentication.
sorvel_service(postgres)
# An X display for the real application's windows.
sorvel_service(xvfb)
# A private Secret Service (gnome-keyring on its own session bus).
sorvel_service(secret-service)
# A throw-away unprivileged user (root runs only), for permission and ownership failures.
sorvel_service(unprivileged-user)
# The SSH servers' keys, made once a run.
sorvel_service(sshd-keys)
# An OpenSSH server with its own keys, users and agents for the tunnel tests.
sorvel_service(sshd)
# Small GGUF models for the local inference engine, made from the llama.cpp source in the build tree.
sorvel_service(test-model)

# Real services for the tests, started once per test run on loopback and
# stopped after: each is a CTest fixture whose setup writes
# <services dir>/<name>/<name>.env for the tests to read.
set(SORVEL_TEST_SERVICES_DIR ${CMAKE_BINARY_DIR}/test-services)

function(sorvel_service name)
  set(script ${PROJECT_SOURCE_DIR}/scripts/test-services/${name})
  add_test(NAME service_${name}_start COMMAND ${script} start ${SORVEL_TEST_SERVICES_DIR}/${name})
  add_test(NAME service_${name}_stop COMMAND ${script} stop ${SORVEL_TEST_SERVICES_DIR}/${name})
  # A hang guard only: making the test models takes minutes on a small or busy machine.
  set_tests_properties(service_${name}_start PROPERTIES FIXTURES_SETUP ${name} TIMEOUT 600)
  set_tests_properties(service_${name}_stop PROPERTIES FIXTURES_CLEANUP ${name} TIMEOUT 60)
endfunction()

# A throw-away PostgreSQL 15 cluster with SCRAM authentication.
sorvel_service(postgres)
# An X display for the real application's windows.
sorvel_service(xvfb)
# A private Secret Service (gnome-keyring on its own session bus).
sorvel_service(secret-service)
# A throw-away unprivileged user (root runs only), for permission and ownership failures.
sorvel_service(unprivileged-user)
# An OpenSSH server with its own keys, users and agents for the tunnel tests.
sorvel_service(sshd)
# Small GGUF models for the local inference engine, made from the llama.cpp source in the build tree.
sorvel_service(test-model)

# VeNCrypt and its TLS against the scripted server, with a test CA made by the test; the anonymous key
# exchange against GnuTLS servers set up in the test.
add_executable(test_vencrypt ${CMAKE_CURRENT_LIST_DIR}/VeNCryptTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TlsKeyExchangeTest.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VENCRYPT_TEST_TLS REQUIRED IMPORTED_TARGET gnutls)
target_link_libraries(test_vencrypt PRIVATE vorn_engine vorn_fakeserver Qt6::Core Qt6::Gui GTest::gtest_main
    PkgConfig::VENCRYPT_TEST_TLS)
set_target_properties(test_vencrypt PROPERTIES AUTOMOC OFF)
gtest_discover_tests(test_vencrypt)

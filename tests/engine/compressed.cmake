# ZRLE and Tight in both pixel modes against the scripted server's encoders, over loopback.
add_executable(test_compressed_decoders ${CMAKE_CURRENT_LIST_DIR}/CompressedDecodersTest.cpp ${CMAKE_CURRENT_LIST_DIR}/EngineFixture.h)
pkg_check_modules(TEST_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
target_link_libraries(test_compressed_decoders PRIVATE vorn_engine vorn_fakeserver Qt6::Core Qt6::Gui GTest::gtest_main
    PkgConfig::TEST_TURBOJPEG)
set_target_properties(test_compressed_decoders PROPERTIES AUTOMOC OFF)
gtest_discover_tests(test_compressed_decoders DISCOVERY_TIMEOUT 30)

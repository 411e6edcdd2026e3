# The client emulator: plays the KOVRA client for a task program in a slot
# directory. A test instrument; nothing in the product depends on it.
file(GLOB CLIENT_EMULATOR_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/client_*.cpp)
keep_platform_sources(CLIENT_EMULATOR_SOURCES)
add_library(client_emulator_lib STATIC ${CLIENT_EMULATOR_SOURCES})
target_include_directories(client_emulator_lib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The job check is vmkarta's own: the emulator reads a job as the task will.
target_link_libraries(client_emulator_lib PUBLIC vmkarta_core kovra_api foundation)

add_executable(kovra_client kovra_client_main.cpp)
target_link_libraries(kovra_client PRIVATE client_emulator_lib)
set_target_properties(kovra_client PROPERTIES OUTPUT_NAME kovra_client RUNTIME_OUTPUT_DIRECTORY ${SIM_BIN_DIR})

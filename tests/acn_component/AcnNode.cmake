# The stack node program the two-process component tests and the component
# benchmark start, and the driver that talks to it. Neither needs a test
# framework, so a tree configured without tests (the benchmark tree) builds
# them too; include this once per tree.
add_executable(acn_node ${CMAKE_CURRENT_LIST_DIR}/acn_node.cpp)
target_link_libraries(acn_node PRIVATE vesk_acn_component)

add_library(vesk_acn_node_driver STATIC ${CMAKE_CURRENT_LIST_DIR}/AcnNodeDriver.cpp)
target_include_directories(vesk_acn_node_driver PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vesk_acn_node_driver PUBLIC vesk_test_child)

# placeholder: the front-end build and the embedded stores replace this
add_library(zephal_resources STATIC ${CMAKE_SOURCE_DIR}/src/resources/assets_stub.cpp)
target_include_directories(zephal_resources PUBLIC ${CMAKE_SOURCE_DIR}/src)

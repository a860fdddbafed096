# The libraries (production code, fakes and test support alike) reuse a
# precompiled header of what most of their files include: the standard
# headers, and Qt's Core and Network headers for those that link Qt. Every
# compiler run of a library (a unity batch, or one of the files compiled on
# their own) had parsed them again. A precompiled header fits only code
# compiled with the same flags, so each host is a static library made beside
# the libraries (-fPIC, the tree's options), and a target whose options
# differ (the benchmarks' -O0) keeps parsing the text. The test programs have
# hosts of their own (tests/). VESK_PCH=OFF parses every header as text,
# which shows a file that compiles only thanks to a header it does not
# include.
option(VESK_PCH "Compile with precompiled headers" ON)

set(VESK_LIBRARY_PCH_HEADERS
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio>
    <cstring> <deque> <functional> <map> <memory> <mutex> <new> <optional> <set> <string>
    <string_view> <thread> <vector>)
set(VESK_LIBRARY_PCH_QT_HEADERS
    <QByteArray> <QCoreApplication> <QDebug> <QHostAddress> <QList> <QObject> <QString>
    <QStringList> <QThread> <QTimer> <QVector>)

include(${CMAKE_CURRENT_LIST_DIR}/VeskTargets.cmake)

# vesk_library_pch(<dir>): makes the two hosts and lets every static or
# object library defined in <dir> and below reuse the one that fits it.
function(vesk_library_pch dir)
    # GCC refuses a header precompiled with macros the using target lacks
    # (QT_NETWORK_LIB in a library that links only Qt Core) and then reads
    # the text, without the include paths the header needs; the GCC-built
    # benchmark tree parses the headers as before.
    if(NOT VESK_PCH OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        return()
    endif()
    set(host_source ${CMAKE_BINARY_DIR}/vesk_pch_host.cpp)
    file(CONFIGURE OUTPUT ${host_source} CONTENT "// The host of a precompiled header; no code of its own.\n")
    add_library(vesk_pch STATIC EXCLUDE_FROM_ALL ${host_source})
    target_precompile_headers(vesk_pch PRIVATE ${VESK_LIBRARY_PCH_HEADERS})
    add_library(vesk_pch_qt STATIC EXCLUDE_FROM_ALL ${host_source})
    target_link_libraries(vesk_pch_qt PRIVATE Qt5::Core Qt5::Network)
    target_precompile_headers(vesk_pch_qt PRIVATE ${VESK_LIBRARY_PCH_HEADERS} ${VESK_LIBRARY_PCH_QT_HEADERS})
    set_target_properties(vesk_pch vesk_pch_qt PROPERTIES AUTOMOC OFF UNITY_BUILD OFF)
    get_target_property(host_options vesk_pch COMPILE_OPTIONS)

    vesk_compiled_targets(targets ${dir})
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "OBJECT_LIBRARY")
            continue()
        endif()
        if(target STREQUAL "vesk_pch" OR target STREQUAL "vesk_pch_qt")
            continue()
        endif()
        get_target_property(own ${target} PRECOMPILE_HEADERS)
        get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
        get_target_property(options ${target} COMPILE_OPTIONS)
        if(own OR reused OR NOT "${options}" STREQUAL "${host_options}")
            continue()
        endif()
        get_target_property(libs ${target} LINK_LIBRARIES)
        set(uses_qt FALSE)
        if(libs)
            vesk_links_qt(uses_qt ${libs})
        endif()
        if(uses_qt)
            target_precompile_headers(${target} REUSE_FROM vesk_pch_qt)
        else()
            target_precompile_headers(${target} REUSE_FROM vesk_pch)
        endif()
    endforeach()
endfunction()

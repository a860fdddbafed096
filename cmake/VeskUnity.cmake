# The libraries (production code, fakes and test support alike) are compiled
# as unity files, up to VESK_UNITY_BATCH sources of a target per compiler
# run: most of a library file's compile time went to parsing the headers it
# shares with its neighbours (Qt's, the standard library's, the stack's).
# The test programs batch theirs as tests/CMakeLists.txt says.
# VESK_UNITY=OFF compiles every file on its own, which shows a file that
# builds only with the includes of a neighbour.
option(VESK_UNITY "Compile the libraries' sources in unity batches" ON)
# With the common headers precompiled, a batch's compile time is mostly its
# own code, so a larger batch costs little more than a smaller one: 24 keeps
# every target's batched files (19 at the most, the bridge's tests) in one
# compiler run, where 16 left a run of one to three files behind.
set(VESK_UNITY_BATCH 24)
set(CMAKE_UNITY_BUILD ${VESK_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${VESK_UNITY_BATCH})

# A file that reuses a file-local name (an anonymous-namespace helper or
# constant) of another file of its target cannot share a compiler run with
# it: it is compiled on its own. So is a file whose meaning would change
# with its neighbours' includes: VeskServer.cpp's qApp names the
# QCoreApplication the headless server runs, but after main.cpp's
# <QApplication> it casts it to a QApplication, which it is not. Paths are
# relative to the top of the source tree; the tests keep their own list
# (VESK_UNITY_APART in tests/). GCC warns (-Wsubobject-linkage) when a type
# of a file other than the one compiled has a field of a file-local type, as
# the fake libusb's handle has: such a file is compiled on its own too.
set(VESK_LIBRARY_UNITY_APART
    acn/component/CAcnBaseComponent.cpp
    acn/component/CAcnComponent.cpp
    acn/component/testing/RecordingComponentNotify.cpp
    acn/dmp/CDMP.cpp
    acn/dmp/CDMPProxy.cpp
    acn/sdt/CSDTSessions.cpp
    acn/sdt/CSendChannel.cpp
    acn/sdt/SocketPool.cpp
    acn/sdt/testing/RecordingDMP.cpp
    acn/sdt/testing/RecordingSDT.cpp
    platform/netif/NetInterfaces.cpp
    server/VeskServer.cpp
    tests/acn_sdt/support/PcapWriter.cpp
    tests/e2e/support/ServerProcess.cpp
    tests/fakeusb/FakeUsb.cpp
)
# The bridge's lock owners each keep a file-local warnLockFailed with their
# own text and threshold, and the bridge's files were never checked for
# other clashes in one batch: the bridge library is compiled file by file.
set(VESK_UNITY_OFF_TARGETS vesk_bridge)

include(${CMAKE_CURRENT_LIST_DIR}/VeskTargets.cmake)

# vesk_unity_apart(<dir>): marks the listed files of every target defined in
# <dir> and below, in the directory that defines the target (where the
# property is read), and turns unity off for the listed targets.
function(vesk_unity_apart dir)
    vesk_compiled_targets(targets ${dir})
    foreach(target IN LISTS targets)
        if(target IN_LIST VESK_UNITY_OFF_TARGETS)
            set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
            continue()
        endif()
        get_target_property(target_dir ${target} SOURCE_DIR)
        get_target_property(sources ${target} SOURCES)
        foreach(source IN LISTS sources)
            if(source MATCHES "^\\$<")
                continue()
            endif()
            get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${target_dir}")
            file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${path}")
            if(relative IN_LIST VESK_LIBRARY_UNITY_APART)
                set_source_files_properties("${path}" DIRECTORY "${target_dir}"
                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            endif()
        endforeach()
    endforeach()
endfunction()

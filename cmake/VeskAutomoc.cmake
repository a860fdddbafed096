# AUTOMOC is on for the whole tree, but only a few targets declare QObject
# classes. For every other target, automoc still runs the compiler once for
# its predefined macros, scans every source and compiles an empty
# mocs_compilation.cpp: about a second and a half per target, over a hundred
# targets per tree. vesk_automoc_where_needed() turns it off for each target
# whose own files give moc nothing to do. It looks where automoc looks: the
# target's sources and, beside each, the header of the same base name.

set(VESK_MOC_MARKERS "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA|#include \"[^\"]*\\.moc\"|#include \"moc_")

function(vesk_target_needs_moc out_var target)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(found FALSE)
    foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<")
            # A generator expression cannot be read here: let automoc decide.
            set(found TRUE)
            break()
        endif()
        if(NOT IS_ABSOLUTE "${source}")
            set(source "${dir}/${source}")
        endif()
        get_filename_component(stem "${source}" NAME_WE)
        get_filename_component(parent "${source}" DIRECTORY)
        set(candidates "${source}" "${parent}/${stem}.h" "${parent}/${stem}.hpp" "${parent}/${stem}_p.h")
        foreach(file IN LISTS candidates)
            if(EXISTS "${file}" AND NOT IS_DIRECTORY "${file}")
                file(STRINGS "${file}" hits REGEX "${VESK_MOC_MARKERS}" LIMIT_COUNT 1)
                if(hits)
                    set(found TRUE)
                    break()
                endif()
            endif()
        endforeach()
        if(found)
            break()
        endif()
    endforeach()
    set(${out_var} ${found} PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/VeskTargets.cmake)

function(vesk_automoc_where_needed dir)
    vesk_compiled_targets(targets ${dir})
    foreach(target IN LISTS targets)
        get_target_property(automoc ${target} AUTOMOC)
        if(NOT automoc)
            continue()
        endif()
        vesk_target_needs_moc(needed ${target})
        if(NOT needed)
            set_target_properties(${target} PROPERTIES AUTOMOC OFF)
        endif()
    endforeach()
endfunction()

# Fails when a folder includes a header of a folder on its own floor or above:
#   cmake -DSOURCE_DIR=<tree> -P check_floors.cmake
# The floors, from the bottom: the folders without windows; window_common; image_list,
# settings_window and about (side by side, none using another); main_window.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(windows window_common image_list settings_window about main_window)
set(forbidden_platform ${windows})
set(forbidden_engine ${windows})
set(forbidden_settings_store ${windows})
set(forbidden_update ${windows})
set(forbidden_cli ${windows})
set(forbidden_window_common image_list settings_window about main_window)
set(forbidden_image_list settings_window about main_window)
set(forbidden_settings_window image_list about main_window)
set(forbidden_about image_list settings_window main_window)

set(offences "")
foreach(folder platform engine settings_store update cli window_common image_list settings_window about)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      foreach(other IN LISTS forbidden_${folder})
        if(line MATCHES "[\"<]${other}/")
          file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
          string(APPEND offences "  ${shown}: ${line}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(offences)
  message(FATAL_ERROR "Includes across the window floors:\n${offences}")
endif()
message(STATUS "The folders keep to their floors.")

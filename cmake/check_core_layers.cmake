# The core holds no window: no file of a core folder includes app/ or a Qt header.
# Run as a test: cmake -DSOURCE_DIR=<root> -P check_core_layers.cmake (fails naming the file
# and its line). The link side is checked when the build is configured (CMakeLists.txt).
set(core_folders common settings motors lidar localization sim control map_model record session)
set(found "")
foreach(folder IN LISTS core_folders)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](app/|Q[A-Za-z]*[>/])")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
      string(APPEND found "\n  ${relative}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "core files include the window or Qt:${found}")
endif()

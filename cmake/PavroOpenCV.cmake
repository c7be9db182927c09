# The two OpenCV modules the matcher uses, as the targets opencv_core and opencv_imgproc.
#
# Debian ships OpenCV's CMake package description only with libopencv-dev, which pulls in
# every module and its dependencies. The bootstrap installs just the core and imgproc
# packages (headers and libraries), so without the description the targets are made here
# from the installed files.
find_package(OpenCV 4 QUIET COMPONENTS core imgproc)
if(NOT OpenCV_FOUND)
  find_path(PAVRO_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
  foreach(module core imgproc)
    find_library(PAVRO_OPENCV_${module}_LIBRARY NAMES opencv_${module} REQUIRED)
    add_library(opencv_${module} SHARED IMPORTED GLOBAL)
    set_target_properties(opencv_${module} PROPERTIES
      IMPORTED_LOCATION "${PAVRO_OPENCV_${module}_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${PAVRO_OPENCV_INCLUDE_DIR}")
  endforeach()
  set_property(TARGET opencv_imgproc APPEND PROPERTY INTERFACE_LINK_LIBRARIES opencv_core)
  message(STATUS "OpenCV core and imgproc: ${PAVRO_OPENCV_core_LIBRARY}")
endif()

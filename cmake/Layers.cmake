# Layering by include paths. Every layer target compiles against a view of
# the source tree that holds only the folders it may use, so a lower layer
# that includes a higher layer's header does not compile. Project headers are
# included root-relative ("platform/IniFile.h"); the view maps those paths.

set(QUORVEL_LAYER_VIEWS ${CMAKE_BINARY_DIR}/layer-views)

# quorvel_layer_view(<target> <folder>...): compiles <target> against a view
# with the folders given (paths below the source root; "device_link/core"
# gives only that part of device_link).
function(quorvel_layer_view target)
  set(view ${QUORVEL_LAYER_VIEWS}/${target})
  quorvel_make_view(${view} ${ARGN})
  target_include_directories(${target} PRIVATE ${view} ${CMAKE_SOURCE_DIR}/include)
endfunction()

function(quorvel_make_view view)
  file(REMOVE_RECURSE ${view})
  foreach(folder ${ARGN})
    get_filename_component(parent ${view}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
endfunction()

# quorvel_layer(<target> SOURCES <file>... USES <target>... VIEW <folder>...):
# one layer as an object library of position-independent, hidden-visibility
# code, linked into libquorvel.so and its static twin.
function(quorvel_layer target)
  cmake_parse_arguments(L "" "" "SOURCES;USES;VIEW;LIBS" ${ARGN})
  if(NOT L_SOURCES)
    # A layer without code yet only passes its uses on.
    quorvel_make_view(${QUORVEL_LAYER_VIEWS}/${target} ${L_VIEW})
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${L_USES} ${L_LIBS})
    return()
  endif()
  add_library(${target} OBJECT ${L_SOURCES})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PUBLIC ${L_USES} ${L_LIBS})
  quorvel_layer_view(${target} ${L_VIEW})
endfunction()

# Folder lists of the views, lowest layer first.
set(QUORVEL_VIEW_PLATFORM platform)
set(QUORVEL_VIEW_TELEGRAM ${QUORVEL_VIEW_PLATFORM} telegram)
set(QUORVEL_VIEW_USB ${QUORVEL_VIEW_TELEGRAM} usb)
set(QUORVEL_VIEW_SIM ${QUORVEL_VIEW_USB} sim)
set(QUORVEL_VIEW_DEVICE_LINK ${QUORVEL_VIEW_SIM} device_link/core device_link/machines device_link/adapters
                             device_link/recorder device_link/slots)
set(QUORVEL_VIEW_DOWNLOAD ${QUORVEL_VIEW_DEVICE_LINK} download)
set(QUORVEL_VIEW_API ${QUORVEL_VIEW_DOWNLOAD} device_link/api)

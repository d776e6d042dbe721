# Layering by include paths. Every layer target compiles against a view of
# the source tree that holds only the folders it may use, so a lower layer
# that includes a higher layer's header does not compile. Project headers are
# included root-relative ("platform/IniFile.h"); the view maps those paths.

set(QUORVEL_LAYER_VIEWS ${CMAKE_BINARY_DIR}/layer-views)

# The library's layers, lowest first, device_link/ as the stack of its
# folders. This list is the one place their order is written: a layer may use
# only the layers before it, and the order in which the folders are added,
# each layer's target, its view, what it links and the layering tests' probes
# all follow from it.
set(QUORVEL_LAYERS
  platform telegram usb sim
  device_link/core device_link/adapters device_link/recorder device_link/machines device_link/slots
  device_link/download device_link/api)

# quorvel_layer_target(<folder> <variable>): the target of a layer's folder,
# quorvel_<the folder's own name> (device_link/slots: quorvel_slots).
function(quorvel_layer_target folder variable)
  get_filename_component(name ${folder} NAME)
  set(${variable} quorvel_${name} PARENT_SCOPE)
endfunction()

# quorvel_layers_through(<folder> <variable>): the layers up to and with
# <folder>, lowest first: what <folder> may use.
function(quorvel_layers_through folder variable)
  list(FIND QUORVEL_LAYERS ${folder} index)
  if(index EQUAL -1)
    message(FATAL_ERROR "'${folder}' is not a layer of QUORVEL_LAYERS (cmake/Layers.cmake)")
  endif()
  math(EXPR length "${index} + 1")
  list(SUBLIST QUORVEL_LAYERS 0 ${length} folders)
  set(${variable} ${folders} PARENT_SCOPE)
endfunction()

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

# quorvel_layer(SOURCES <file>... [LIBS <library>...] PROBE <header>): the
# layer of the calling folder as an object library of position-independent,
# hidden-visibility code, linked into libquorvel.so and its static twin. It
# uses the layer before it in QUORVEL_LAYERS (and so all below) and sees the
# folders up to its own. <header>, one of its own, stands for the layer in
# the layering tests.
function(quorvel_layer)
  cmake_parse_arguments(L "" "PROBE" "SOURCES;LIBS" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  quorvel_layers_through(${folder} folders)
  quorvel_layer_target(${folder} target)
  set(uses)
  list(LENGTH folders count)
  if(count GREATER 1)
    list(GET folders -2 below)
    quorvel_layer_target(${below} uses)
  endif()
  if(NOT L_PROBE OR NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${L_PROBE})
    message(FATAL_ERROR "The layer ${folder} needs a PROBE header of its own folder")
  endif()
  set_property(GLOBAL PROPERTY QUORVEL_PROBE_${target} ${folder}/${L_PROBE})

  add_library(${target} OBJECT ${L_SOURCES})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PUBLIC ${uses} ${L_LIBS})
  quorvel_layer_view(${target} ${folders})
endfunction()

# The stream source filter: one piece of code compiled into each engine library that plays media
# from a host's data stream (graphics and sound).
set(VEL_STREAM_SOURCE_FILTER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DataStreamModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AsyncIo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AsyncReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataStreamReader.cpp)
set(VEL_STREAM_SOURCE_FILTER_DIR ${CMAKE_CURRENT_LIST_DIR})

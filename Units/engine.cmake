# The update engine. It knows no GTK; its libraries stay private to it.
add_library(engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_blocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_boundary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_commit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_download.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_pooled.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_selfupdate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_signature.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_verify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_workerblocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_blocktask.cpp
)
if(WIN32)
  target_sources(engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_script_win32.cpp)
  # What static libcurl (sockets, Schannel) and libcrypto (random source) need.
  target_link_libraries(engine PRIVATE ws2_32 crypt32 secur32 bcrypt advapi32)
else()
  target_sources(engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread_script_posix.cpp)
endif()
# pugixml is linked in: reading a large files.xml is mostly calls into it,
# and through a shared library's stubs each costs a tenth more.
target_link_libraries(engine
  PUBLIC skin forms platform
  PRIVATE CURL::libcurl OpenSSL::Crypto BZip2::BZip2 pugixml::static)

# The update engine. It knows no GTK; its libraries stay private to it.
# Its parts sit in Units/DownloaderThread/, one folder per stage the bytes
# pass (Units/DownloaderThread/README.md).
set(engine_dir ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread)
# The back-end file names its files within that folder.
list(TRANSFORM backend_engine_sources PREPEND ${engine_dir}/ OUTPUT_VARIABLE engine_backend_sources)
add_library(engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DownloaderThread.cpp
  ${engine_dir}/list/attribute_numbers.cpp
  ${engine_dir}/list/entry.cpp
  ${engine_dir}/list/manifest.cpp
  ${engine_dir}/list/names.cpp
  ${engine_dir}/list/path_rules.cpp
  ${engine_dir}/list/received_text.cpp
  ${engine_dir}/list/signature.cpp
  ${engine_dir}/list/stored_timestamp.cpp
  ${engine_dir}/plan/requests.cpp
  ${engine_dir}/plan/verify.cpp
  ${engine_dir}/transfer/curl_callbacks.cpp
  ${engine_dir}/transfer/download_loop.cpp
  ${engine_dir}/transfer/make_way.cpp
  ${engine_dir}/transfer/retry.cpp
  ${engine_dir}/transfer/object_boundary.cpp
  ${engine_dir}/transfer/one_thread_response.cpp
  ${engine_dir}/transfer/perform.cpp
  ${engine_dir}/transfer/pooled_outcomes.cpp
  ${engine_dir}/transfer/pooled_response.cpp
  ${engine_dir}/transfer/pooled_resync.cpp
  ${engine_dir}/transfer/progress_texts.cpp
  ${engine_dir}/transfer/transfer_cause.cpp
  ${engine_dir}/unpack/block_decoders.cpp
  ${engine_dir}/unpack/block_scanner.cpp
  ${engine_dir}/unpack/block_streams.cpp
  ${engine_dir}/unpack/bz2_memory.cpp
  ${engine_dir}/unpack/codec.cpp
  ${engine_dir}/unpack/one_thread.cpp
  ${engine_dir}/unpack/pool.cpp
  ${engine_dir}/unpack/worker_block_path.cpp
  ${engine_dir}/unpack/worker_decoder.cpp
  ${engine_dir}/unpack/worker_writer.cpp
  ${engine_dir}/patch/patch_codec.cpp
  ${engine_dir}/patch/patch_decode.cpp
  ${engine_dir}/patch/patch_index.cpp
  ${engine_dir}/patch/patch_index_reader.cpp
  ${engine_dir}/patch/patch_run.cpp
  ${engine_dir}/resume/block_ends.cpp
  ${engine_dir}/resume/resume_point.cpp
  ${engine_dir}/resume/resume_state.cpp
  ${engine_dir}/commit/commit.cpp
  ${engine_dir}/commit/settle.cpp
  ${engine_dir}/commit/stale_files.cpp
  ${engine_dir}/run/budget.cpp
  ${engine_dir}/run/failure_log.cpp
  ${engine_dir}/run/run_steps.cpp
  ${engine_dir}/run/launcher_platform.cpp
  ${engine_dir}/run/self_update.cpp
  ${engine_dir}/run/status.cpp
  ${engine_dir}/run/support_log.cpp
  ${engine_dir}/run/update_script.cpp
  ${engine_backend_sources}
)
# pugixml is linked in: reading a large files.xml is mostly calls into it,
# and through a shared library's stubs each costs a tenth more.
target_link_libraries(engine
  PUBLIC skin forms platform
  PRIVATE CURL::libcurl OpenSSL::Crypto BZip2::BZip2 PkgConfig::ZSTD pugixml::static ${backend_engine_libraries})

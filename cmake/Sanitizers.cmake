if(PLTRADER_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(PLTRADER_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # g++ warns that Asio's fences (std_fenced_block) are invisible to ThreadSanitizer; the
  # connector's Asio objects are each used by one thread, so nothing relies on those fences.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  # At -O2 with this instrumentation g++ 12 takes std::optional<std::string> temporaries for
  # uninitialized (a false positive the unoptimized test build never shows).
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  add_link_options(-fsanitize=thread)
endif()
if(PLTRADER_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "PLTRADER_FUZZ needs clang (CC=clang-14 CXX=clang++-14)")
  endif()
  # Coverage instrumentation in every library; only the fuzz executables link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

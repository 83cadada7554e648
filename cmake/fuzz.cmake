# libFuzzer targets (clang only): every parser of outside input gets a target in
# tests/fuzz/<name>_fuzz.cc with a seed corpus in tests/fuzz/corpus/<name>/.
#
# With TAVI_FUZZ on, tavi_core and everything linked against it are built with
# coverage instrumentation and the address and undefined-behaviour sanitizers; the
# fuzz executables add libFuzzer's main. The tavi program still builds (sanitized).

option(TAVI_FUZZ "Build the libFuzzer targets (needs clang++)" OFF)

if(TAVI_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TAVI_FUZZ needs clang++ (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()

    set(TAVI_FUZZ_SANITIZERS address,undefined)
    target_compile_options(tavi_core PUBLIC
        -fsanitize=fuzzer-no-link,${TAVI_FUZZ_SANITIZERS}
        -fno-omit-frame-pointer -fno-sanitize-recover=all -g)
    target_link_options(tavi_core INTERFACE -fsanitize=${TAVI_FUZZ_SANITIZERS})

    set(TAVI_FUZZ_TARGETS options matcher macro template content paths dosattrib)
    foreach(name IN LISTS TAVI_FUZZ_TARGETS)
        add_executable(${name}_fuzz tests/fuzz/${name}_fuzz.cc)
        target_link_libraries(${name}_fuzz PRIVATE tavi_core)
        target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
        target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    endforeach()
endif()

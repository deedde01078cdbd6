# Finds the official BLAKE3 C implementation that Debian ships inside the
# librust-blake3-dev source package and builds it as a static library, with the
# x86-64 assembly kernels and their runtime dispatch.
#
# Defines the imported target BLAKE3::BLAKE3.

file(GLOB _blake3_candidates /usr/share/cargo/registry/blake3-*/c/blake3.h)
list(SORT _blake3_candidates COMPARE NATURAL ORDER DESCENDING)
list(GET _blake3_candidates 0 _blake3_header)
if(_blake3_header)
  get_filename_component(_blake3_dir_found ${_blake3_header} DIRECTORY)
endif()
set(BLAKE3_SOURCE_DIR ${_blake3_dir_found} CACHE PATH "Folder of the BLAKE3 C sources")

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(BLAKE3 REQUIRED_VARS BLAKE3_SOURCE_DIR)

if(BLAKE3_FOUND AND NOT TARGET BLAKE3::BLAKE3)
  set(_d ${BLAKE3_SOURCE_DIR})
  add_library(kelvaro_blake3 STATIC
    ${_d}/blake3.c ${_d}/blake3_dispatch.c ${_d}/blake3_portable.c
    ${_d}/blake3_sse2_x86-64_unix.S ${_d}/blake3_sse41_x86-64_unix.S
    ${_d}/blake3_avx2_x86-64_unix.S ${_d}/blake3_avx512_x86-64_unix.S)
  set_target_properties(kelvaro_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # The kernels are hot paths: optimise them even in debug and sanitizer builds,
  # and keep the sanitizers out of third-party code.
  target_compile_options(kelvaro_blake3 PRIVATE -O3 -fno-sanitize=all)
  target_include_directories(kelvaro_blake3 SYSTEM PUBLIC ${_d})
  add_library(BLAKE3::BLAKE3 ALIAS kelvaro_blake3)
endif()

# Start-up cost of the program. Most of what a short run (`quarnel --version`, a one-shot prompt)
# costs is the dynamic loader: mapping the C++ runtime and applying tens of thousands of
# relocations before main. OpenSSL is never linked: the system's libssl.so.3 and libcrypto.so.3
# are opened when TLS or a digest is first needed (platform/openssl_load.h), in every build
# type. QUARNEL_LINK says how the program is linked:
#   shared          every library shared (the sanitizer build type CI, Dev and Debug);
#   static-runtime  the C++ runtime and RE2 inside the program, only the C library shared, so
#                   host-name lookup keeps every name service of the system (the default of
#                   the optimised build types);
#   static-pie      nothing shared: still position independent; host-name lookup through name
#                   services other than files and dns (mdns, systemd), and OpenSSL, then load
#                   shared libraries beside the C library the program was built with, which
#                   only works while the system's C library is that same version.
# The program's own relative relocations are packed (DT_RELR) where the linker and C library take
# them, and sections nothing uses are dropped. Only the program is linked so; the test and
# benchmark programs link the same static RE2 into an otherwise shared program.
#
# Included before the libraries are found; quarnel_startup_link() is called once the program's
# target exists.

if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(QUARNEL_LINK_DEFAULT static-runtime)
else()
  set(QUARNEL_LINK_DEFAULT shared)
endif()
set(QUARNEL_LINK ${QUARNEL_LINK_DEFAULT} CACHE STRING "How the program is linked: shared, static-runtime or static-pie")
set_property(CACHE QUARNEL_LINK PROPERTY STRINGS shared static-runtime static-pie)
if(NOT QUARNEL_LINK MATCHES "^(shared|static-runtime|static-pie)$")
  message(FATAL_ERROR "QUARNEL_LINK is shared, static-runtime or static-pie, not \"${QUARNEL_LINK}\"")
endif()

# Each function and datum in its own section, so the linker drops what nothing uses and can lay
# out the code a short run executes together (the order script below).
if(NOT QUARNEL_LINK STREQUAL "shared")
  add_compile_options(-ffunction-sections -fdata-sections)
endif()

option(QUARNEL_TEXT_ORDER "Lay the optimised program's code and start-up variables out by use (cmake/text-order.ld, cmake/data-order.ld)" ON)

# Points the RE2 target at the static library; called after pkg_check_modules(RE2 ...).
function(quarnel_static_re2)
  if(QUARNEL_LINK STREQUAL "shared")
    return()
  endif()
  find_library(QUARNEL_RE2_STATIC NAMES libre2.a HINTS ${RE2_LIBRARY_DIRS})
  if(NOT QUARNEL_RE2_STATIC)
    message(FATAL_ERROR "QUARNEL_LINK=${QUARNEL_LINK} needs libre2.a (libre2-dev); or configure with -DQUARNEL_LINK=shared")
  endif()
  set_property(TARGET PkgConfig::RE2 PROPERTY INTERFACE_LINK_LIBRARIES ${QUARNEL_RE2_STATIC} Threads::Threads)
endfunction()

include(CheckLinkerFlag)

function(quarnel_startup_link target)
  if(QUARNEL_LINK STREQUAL "shared" OR NOT TARGET ${target})
    return()
  endif()
  if(QUARNEL_LINK STREQUAL "static-pie")
    target_link_options(${target} PRIVATE -static-pie)
  else()
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  target_link_options(${target} PRIVATE LINKER:--gc-sections)
  # libm is not opened at start-up: the calls of its functions go to platform/libm_lazy.cpp,
  # which opens it on first use, and libm is then no longer needed (one library less for the
  # loader to map: a tenth of `quarnel --version`). libstdc++'s number reader reaches
  # fesetround and fegetround. The static program links libm's archive instead.
  if(QUARNEL_LINK STREQUAL "static-runtime")
    foreach(call exp log logf pow round roundf ceilf lround llround fegetround fesetround)
      target_link_options(${target} PRIVATE "LINKER:--wrap=${call}")
    endforeach()
    # Pulled in while the platform archive is read, before libstdc++'s reference to it is seen.
    target_link_options(${target} PRIVATE LINKER:--undefined=__wrap_fesetround LINKER:--as-needed)
  endif()
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" QUARNEL_LINKER_PACKS_RELOCS)
  if(QUARNEL_LINKER_PACKS_RELOCS)
    target_link_options(${target} PRIVATE LINKER:-z,pack-relative-relocs)
  endif()
  # The functions that start-up, a one-shot turn and the idle terminal UI run, placed ahead of
  # the rest of the code in an output section of their own, so such a run touches fewer code
  # pages. The list is generated from recorded runs by scripts/text_order.py and kept in the
  # source; a name that is no longer there is skipped, so a stale list only costs locality. A
  # linker that does not take the script (gold) links without it. Valgrind names only functions
  # inside `.text`: profile a build configured with -DQUARNEL_TEXT_ORDER=OFF.
  set(order ${PROJECT_SOURCE_DIR}/cmake/text-order.ld)
  if(QUARNEL_TEXT_ORDER AND EXISTS ${order})
    check_linker_flag(CXX "LINKER:-T,${order}" QUARNEL_LINKER_TAKES_TEXT_ORDER)
    if(QUARNEL_LINKER_TAKES_TEXT_ORDER)
      target_link_options(${target} PRIVATE "LINKER:-T,${order}")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
    endif()
  endif()
  # Likewise the zero-filled variables start-up writes (the hooks installed before main, the C++
  # runtime's locale guards), placed together at the start of `.bss`, so start-up writes, and
  # takes a page fault for, few of its pages (scripts/text_order.py --data).
  set(data_order ${PROJECT_SOURCE_DIR}/cmake/data-order.ld)
  if(QUARNEL_TEXT_ORDER AND EXISTS ${data_order})
    check_linker_flag(CXX "LINKER:-T,${data_order}" QUARNEL_LINKER_TAKES_DATA_ORDER)
    if(QUARNEL_LINKER_TAKES_DATA_ORDER)
      target_link_options(${target} PRIVATE "LINKER:-T,${data_order}")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${data_order})
    endif()
  endif()
endfunction()

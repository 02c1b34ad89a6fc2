# Debian's hardening flags for everything built here, the package and the normal build alike:
# what dpkg-buildflags gives with every hardening feature on (the same set a Debian package of
# Kestrova would get), and the protections named below where this dpkg does not add them yet.
# Only the hardening flags are taken: optimisation and debug information stay the build
# type's. Checking builds (KESTROVA_SANITIZE, KESTROVA_FUZZ) get none: ASan replaces the
# fortified functions with its own checks, and those builds are never shipped.
#
# Sets KESTROVA_HARDENING_COMPILE (compile options), KESTROVA_HARDENING_DEFINES (definitions
# for optimised configurations: glibc's fortification needs -O) and KESTROVA_HARDENING_LINK.
include(CheckCXXCompilerFlag)

set(KESTROVA_HARDENING_COMPILE)
set(KESTROVA_HARDENING_DEFINES)
set(KESTROVA_HARDENING_LINK)

find_program(KESTROVA_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(KESTROVA_DPKG_BUILDFLAGS)
set(dpkg_flags)
if(KESTROVA_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
        ${KESTROVA_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(status EQUAL 0)
      separate_arguments(value UNIX_COMMAND "${value}")
      list(APPEND dpkg_flags ${value})
    endif()
  endforeach()
endif()

set(fortify_level 2)
foreach(flag ${dpkg_flags})
  if(flag MATCHES "^-D_FORTIFY_SOURCE=([0-9]+)$")
    set(fortify_level ${CMAKE_MATCH_1})
  elseif(flag MATCHES "^-f(stack-protector|stack-clash-protection|cf-protection)"
         OR flag MATCHES "^-mbranch-protection=" OR flag MATCHES "^-W(format|error=format-security)")
    list(APPEND KESTROVA_HARDENING_COMPILE ${flag})
  elseif(flag MATCHES "^-Wl,-z,")
    list(APPEND KESTROVA_HARDENING_LINK ${flag})
  endif()
endforeach()

# The set by hand: taken where dpkg-buildflags is missing, and each one it lacks (an older
# dpkg leaves out the control-flow and stack-clash protections) where the compiler has it.
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection
    -Wformat -Werror=format-security)
  if(NOT flag IN_LIST KESTROVA_HARDENING_COMPILE)
    string(MAKE_C_IDENTIFIER "KESTROVA_HAS${flag}" has_flag)
    check_cxx_compiler_flag(${flag} ${has_flag})
    if(${has_flag})
      list(APPEND KESTROVA_HARDENING_COMPILE ${flag})
    endif()
  endif()
endforeach()
foreach(flag -Wl,-z,relro -Wl,-z,now)
  if(NOT flag IN_LIST KESTROVA_HARDENING_LINK)
    list(APPEND KESTROVA_HARDENING_LINK ${flag})
  endif()
endforeach()
list(REMOVE_DUPLICATES KESTROVA_HARDENING_COMPILE)
set(KESTROVA_HARDENING_DEFINES _FORTIFY_SOURCE=${fortify_level})

# Position-independent executables, so that the programs load at a random address.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

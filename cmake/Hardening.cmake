# SPDX-License-Identifier: GPL-3.0-or-later
# The hardening flags Debian builds its packages with (dpkg-buildflags' defaults and
# "hardening=+bindnow"), for every target: the installed programs and the plug-in are what a
# user runs, and the tests run the same binaries. ZAFT_HARDENING=OFF leaves them out.
#
#   _FORTIFY_SOURCE=2      checked string and memory functions; it needs optimisation, so a
#                          Debug build (-O0) goes without it
#   stack protector        canaries in functions with arrays or address-taken locals
#   format-security        printf-style calls with a non-literal format and no arguments
#   relro, now             relocations read-only after start, every symbol bound at load

option(ZAFT_HARDENING "Build with Debian's hardening flags" ON)
if(ZAFT_HARDENING AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options(
        "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
        -fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security)
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

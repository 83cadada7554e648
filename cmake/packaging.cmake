# Installation and the Debian package: the program into bin/, its manual page into
# share/man/man1/, and `cpack -G DEB` for a .deb. The version comes from project()
# alone; the installed page is stamped with it here, so doc/tavi.1 never carries a
# second copy that could go stale.
#
# The same file runs in script mode (cmake -P) to build the installed page:
#   -DTAVI_PAGE_IN=<doc/tavi.1> -DTAVI_PAGE_OUT=<tavi.1.gz or tavi.1>
#   -DTAVI_PAGE_VERSION=<version> [-DTAVI_GZIP=<gzip program>]

if(CMAKE_SCRIPT_MODE_FILE)
    file(READ "${TAVI_PAGE_IN}" page)
    # The .TH line names the source as plain "tavi"; the installed page says which.
    string(REGEX REPLACE "\n\\.TH TAVI 1 ([^ \n]+) tavi " "\n.TH TAVI 1 \\1 \"tavi ${TAVI_PAGE_VERSION}\" "
           stamped "\n${page}")
    if(stamped STREQUAL "\n${page}")
        message(FATAL_ERROR "${TAVI_PAGE_IN}: no '.TH TAVI 1 <date> tavi ...' line to stamp")
    endif()
    string(SUBSTRING "${stamped}" 1 -1 stamped)
    if(TAVI_GZIP)
        file(WRITE "${TAVI_PAGE_OUT}.tmp" "${stamped}")
        # -n leaves name and time out of the header, so equal pages give equal files.
        execute_process(COMMAND "${TAVI_GZIP}" -9 -n -c "${TAVI_PAGE_OUT}.tmp"
                        OUTPUT_FILE "${TAVI_PAGE_OUT}" RESULT_VARIABLE status)
        file(REMOVE "${TAVI_PAGE_OUT}.tmp")
        if(NOT status EQUAL 0)
            file(REMOVE "${TAVI_PAGE_OUT}")
            message(FATAL_ERROR "gzip failed on the manual page: ${status}")
        endif()
    else()
        file(WRITE "${TAVI_PAGE_OUT}" "${stamped}")
    endif()
    return()
endif()

include(GNUInstallDirs)

# ---- the manual page, built at build time so that an edited page is picked up ----
find_program(TAVI_GZIP gzip)
mark_as_advanced(TAVI_GZIP)
if(TAVI_GZIP)
    set(tavi_page "${CMAKE_CURRENT_BINARY_DIR}/man/tavi.1.gz")
else()
    set(tavi_page "${CMAKE_CURRENT_BINARY_DIR}/man/tavi.1")
endif()
add_custom_command(
    OUTPUT "${tavi_page}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/man"
    COMMAND "${CMAKE_COMMAND}" "-DTAVI_PAGE_IN=${CMAKE_CURRENT_SOURCE_DIR}/doc/tavi.1"
            "-DTAVI_PAGE_OUT=${tavi_page}" "-DTAVI_PAGE_VERSION=${PROJECT_VERSION}"
            "-DTAVI_GZIP=${TAVI_GZIP}" -P "${CMAKE_CURRENT_LIST_FILE}"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/doc/tavi.1" "${CMAKE_CURRENT_LIST_FILE}"
    COMMENT "Stamping the manual page with version ${PROJECT_VERSION}"
    VERBATIM)
add_custom_target(tavi_manual_page ALL DEPENDS "${tavi_page}")

# ---- the changelog and the copyright file -----------------------------------------
# doc/changelog is in Debian's format; its newest entry must name the version that
# project() sets, so that the package never ships a changelog behind its version.
file(STRINGS "${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog" tavi_changelog_top LIMIT_COUNT 1)
if(NOT tavi_changelog_top MATCHES "^tavi \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "doc/changelog: the newest entry is '${tavi_changelog_top}', "
                        "not version ${PROJECT_VERSION} of project(); add an entry for it")
endif()
if(TAVI_GZIP)
    set(tavi_changelog "${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz")
    add_custom_command(
        OUTPUT "${tavi_changelog}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/doc"
        COMMAND sh -c "\"$0\" -9 -n -c \"$1\" >\"$2\"" "${TAVI_GZIP}"
                "${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog" "${tavi_changelog}"
        DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog"
        COMMENT "Compressing the changelog"
        VERBATIM)
else()
    set(tavi_changelog "${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog")
endif()
add_custom_target(tavi_changelog ALL DEPENDS "${tavi_changelog}")

# ---- the Windows zip -------------------------------------------------------------
# tavi.exe with its README, the manual page, the license and the notices of what is
# linked in, as ASCII text with CR LF line ends (what cmd.exe's type shows in any code
# page), at the top of the archive (cpack -G ZIP). Only a release configuration is
# packed: a build with fault injection or test hooks obeys TAVI_FAULT and
# TAVI_TEST_DATE, and gets no package (the windows-release preset makes one).
if(WIN32)
    if(TAVI_FAULTS OR TAVI_TEST_HOOKS)
        return()
    endif()
    find_program(TAVI_GROFF groff REQUIRED)
    set(tavi_page_text "${CMAKE_CURRENT_BINARY_DIR}/man/tavi.txt")
    add_custom_command(
        OUTPUT "${tavi_page_text}"
        COMMAND sh -c "{ gzip -dc \"$1\" 2>/dev/null || cat \"$1\"; } | \"$0\" -man -Tascii -rW=1 -P-cbou 2>/dev/null | sed 's/$/\\r/' >\"$2\""
                "${TAVI_GROFF}" "${tavi_page}" "${tavi_page_text}"
        # The stamped page is tavi_manual_page's own output: naming it here would give
        # this target a second rule that makes it, and a parallel build two makers.
        DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/doc/tavi.1"
        COMMENT "The manual page as text"
        VERBATIM)
    add_custom_target(tavi_manual_text ALL DEPENDS "${tavi_page_text}")
    add_dependencies(tavi_manual_text tavi_manual_page)
    set(tavi_zip_text "${CMAKE_CURRENT_BINARY_DIR}/zip")
    configure_file(doc/windows/README.txt "${tavi_zip_text}/README.txt" NEWLINE_STYLE CRLF)
    configure_file(doc/windows/NOTICES.txt "${tavi_zip_text}/NOTICES.txt" NEWLINE_STYLE CRLF)
    configure_file(LICENSE "${tavi_zip_text}/LICENSE.txt" NEWLINE_STYLE CRLF)
    install(TARGETS tavi DESTINATION .)
    install(FILES "${tavi_page_text}" "${tavi_zip_text}/README.txt" "${tavi_zip_text}/NOTICES.txt"
                  "${tavi_zip_text}/LICENSE.txt" DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_NAME tavi)
    set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
    set(CPACK_SYSTEM_NAME windows-x64)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    include(CPack)
    return()
endif()

# ---- install ----------------------------------------------------------------------
install(TARGETS tavi DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${tavi_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${tavi_changelog}" "${CMAKE_CURRENT_SOURCE_DIR}/doc/copyright"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# ---- the Debian package -----------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavi)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "tavi developers")
set(CPACK_PACKAGE_CONTACT "tavi developers <tavi@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file mover with MS-DOS rules for DOS trees kept on Linux")
set(CPACK_PACKAGE_DESCRIPTION
    "tavi moves files between DOS directory trees kept on a Linux machine, such
as a terminal program's download and log directories or archives on a USB
stick, by the rules of MS-DOS. Source patterns with wildcards select the
files; the destination is a directory, a directory with a name template, or a
new name. Switches decide what happens when a name is taken: replace, append,
skip, ask with one key, or give the file a fresh name, numbered or built from
its first lines and the date. An update switch passes over files that are not
newer than their destination.
Drive letters are mapped to host directories with TAVI_DRIVES; names are seen
in 8.3 form and looked up ignoring case, and DOS attributes are kept where
the filesystem's other users keep them: the NTFS attributes on an ntfs-3g
mount, the user.DOSATTRIB extended attribute (Samba's record or the text
form of Wine and DOSBox) elsewhere, the permission bits alone where neither
can be stored.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (package dpkg-dev) finds the libraries the binary links against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Source packages never carry build trees or the repository's own files.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/")
include(CPack)

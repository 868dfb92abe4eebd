# Writes dist/SHA256SUMS: one line per download of this version in dist/, the
# Windows zips and the Linux tarball, in the format `sha256sum -c` reads.
#   cmake -DQUENFOLD_DIST_DIR=… -DQUENFOLD_VERSION_TEXT=… -P dist_sums.cmake
# Run by CPack after it has packed (CPACK_POST_BUILD_SCRIPTS), it first copies
# the packages it made into dist/.
if(DEFINED CPACK_PACKAGE_FILES)
  set(QUENFOLD_DIST_DIR ${CPACK_QUENFOLD_DIST_DIR})
  set(QUENFOLD_VERSION_TEXT ${CPACK_QUENFOLD_VERSION_TEXT})
  file(COPY ${CPACK_PACKAGE_FILES} DESTINATION ${QUENFOLD_DIST_DIR})
endif()
file(GLOB downloads RELATIVE ${QUENFOLD_DIST_DIR}
  ${QUENFOLD_DIST_DIR}/Quenfold-${QUENFOLD_VERSION_TEXT}-*.zip
  ${QUENFOLD_DIST_DIR}/Quenfold-${QUENFOLD_VERSION_TEXT}-*.tar.gz)
list(SORT downloads)
set(sums "")
foreach(download IN LISTS downloads)
  file(SHA256 ${QUENFOLD_DIST_DIR}/${download} sum)
  string(APPEND sums "${sum}  ${download}\n")
endforeach()
file(WRITE ${QUENFOLD_DIST_DIR}/SHA256SUMS.tmp "${sums}")
file(RENAME ${QUENFOLD_DIST_DIR}/SHA256SUMS.tmp ${QUENFOLD_DIST_DIR}/SHA256SUMS)

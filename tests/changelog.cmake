# Fails unless CHANGELOG has an entry, a "## VERSION" heading, for VERSION.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${CHANGELOG} headings REGEX "^## ")
if(NOT "## ${VERSION}" IN_LIST headings)
  message(FATAL_ERROR "${CHANGELOG} has no entry \"## ${VERSION}\" for this version; "
                      "its entries: ${headings}")
endif()

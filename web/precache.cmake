# Writes the list of the page's files that its service worker keeps for use
# without the network: SITE/tanksim-files.json, each file with its size and
# SHA-256, and a version taken from all of them, so that any change to any
# file makes a new version and the worker takes the new set whole.
#
#   cmake -DSITE=folder -DFILES="index.html;tanksim.css;..." -P precache.cmake
#
# The board's firmware images (tanksim-firmware-*.hex) in SITE join the list
# when they are there.

if(NOT DEFINED SITE OR NOT DEFINED FILES)
  message(FATAL_ERROR "precache.cmake needs -DSITE=folder and -DFILES=list")
endif()

file(GLOB firmware RELATIVE ${SITE} ${SITE}/tanksim-firmware-*.hex)
list(SORT firmware)
set(names ${FILES} ${firmware})
list(REMOVE_DUPLICATES names)

set(entries)
set(digest)
foreach(name IN LISTS names)
  if(NOT EXISTS ${SITE}/${name})
    message(FATAL_ERROR "precache.cmake: ${SITE}/${name} is not there")
  endif()
  file(SHA256 ${SITE}/${name} sha)
  file(SIZE ${SITE}/${name} size)
  list(APPEND entries "    {\"name\": \"${name}\", \"size\": ${size}, \"sha256\": \"${sha}\"}")
  string(APPEND digest "${name} ${size} ${sha}\n")
endforeach()
string(SHA256 version "${digest}")
string(SUBSTRING ${version} 0 16 version)
list(JOIN entries ",\n" body)

set(text "{\n  \"version\": \"${version}\",\n  \"files\": [\n${body}\n  ]\n}\n")
set(out ${SITE}/tanksim-files.json)
# Left alone when nothing changed, so that its time stamp tells of a change.
if(EXISTS ${out})
  file(READ ${out} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${out} "${text}")

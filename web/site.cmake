# Assembles the site in SITE (cmake -P, from the site target): the intro
# (velmora.js and velmora.wasm in BUILD), the page, the music player's
# worklets, the icon, the preview, the licences, and velmora-wasm.js (the
# program's code as base64, for pages opened from disk). The build's name, a
# digest of every file the page loads, names the service worker's cache, so
# that a new build replaces it. SOURCE_URL, when given, is the source link.
cmake_minimum_required(VERSION 3.25)  # the policies of today: "@BUILD@" is text
set(web ${SOURCE}/web)
set(chiptune ${web}/node_modules/chiptune3)
if(NOT EXISTS ${chiptune}/chiptune3.worklet.js)
  message(FATAL_ERROR "web/node_modules has no chiptune3: run npm ci in web/ (./build.sh web does)")
endif()

file(REMOVE_RECURSE ${SITE})
file(MAKE_DIRECTORY ${SITE}/licences)
file(COPY ${BUILD}/velmora.js ${BUILD}/velmora.wasm ${web}/page.js
          ${chiptune}/chiptune3.worklet.js ${chiptune}/libopenmpt.worklet.js DESTINATION ${SITE})
file(COPY_FILE ${SOURCE}/resources/velmora.ico ${SITE}/favicon.ico)
file(COPY_FILE ${SOURCE}/docs/intro-page.png ${SITE}/preview.png)
file(COPY_FILE ${chiptune}/LICENSE ${SITE}/licences/chiptune3.txt)
file(GLOB licences ${web}/licences/*.txt)
file(COPY ${licences} DESTINATION ${SITE}/licences)
file(COPY_FILE ${SOURCE}/LICENSE ${SITE}/licences/velmora.txt)

execute_process(COMMAND base64 -w0 ${BUILD}/velmora.wasm OUTPUT_VARIABLE wasm RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "base64 could not read ${BUILD}/velmora.wasm")
endif()
file(WRITE ${SITE}/velmora-wasm.js "window.velmoraWasm = \"${wasm}\";\n")

set(files velmora.js velmora.wasm page.js chiptune3.worklet.js libopenmpt.worklet.js favicon.ico preview.png
          licences/velmora.txt licences/chiptune3.txt licences/libopenmpt.txt licences/emscripten.txt)
set(digests)
foreach(file IN LISTS files)
  file(SHA256 ${SITE}/${file} digest)
  string(APPEND digests "${digest}\n")
endforeach()
foreach(file ${web}/index.html ${web}/service-worker.js)
  file(SHA256 ${file} digest)
  string(APPEND digests "${digest}\n")
endforeach()
string(SHA256 build_name "${digests}")
string(SUBSTRING ${build_name} 0 16 build_name)

file(READ ${web}/index.html page)
string(REPLACE "@BUILD@" ${build_name} page "${page}")
if(SOURCE_URL)
  string(REPLACE "@SOURCE@" "${SOURCE_URL}" page "${page}")
else()
  string(REGEX REPLACE " *· <a href=\"@SOURCE@\">source</a>" "" page "${page}")
endif()
file(WRITE ${SITE}/index.html "${page}")

set(list "'./', 'index.html'")
foreach(file IN LISTS files)
  string(APPEND list ", '${file}'")
endforeach()
file(READ ${web}/service-worker.js worker)
string(REPLACE "@BUILD@" ${build_name} worker "${worker}")
string(REPLACE "@FILES@" "${list}" worker "${worker}")
file(WRITE ${SITE}/service-worker.js "${worker}")

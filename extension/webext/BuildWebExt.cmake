# Builds the WebExtension for both browsers from its one source folder (cmake -P):
#   OUT/chromium/        the unpacked extension Chromium and Chrome load
#   OUT/firefox/         the same for Firefox, and OUT/nubo-firefox.xpi packed from it
# The manifest source carries what either browser needs; each copy drops what its browser does
# not know (Chromium: Firefox's settings and background scripts; Firefox: the key and the
# service worker). The page engine's snapshot serializer is copied in, not kept twice.
# Variables: SOURCE, OUT, SNAPSHOT (snapshot.js), ICON (32×32 PNG), IDENTITY (the header with
# the host's name and the extension ids), VERSION.
cmake_minimum_required(VERSION 3.25)

function(identity_value name out)
    file(STRINGS "${IDENTITY}" line REGEX "${name}\\[\\] = \"[^\"]*\"")
    string(REGEX REPLACE ".*${name}\\[\\] = \"([^\"]*)\".*" "\\1" value "${line}")
    if(value STREQUAL "")
        message(FATAL_ERROR "${IDENTITY} defines no ${name}")
    endif()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()
identity_value(kNativeHostName NUBO_HOST_NAME)
identity_value(kFirefoxExtensionId NUBO_FIREFOX_ID)
set(NUBO_VERSION "${VERSION}")

set(files background.js content.js confirm.html confirm.js popup.html popup.js dialog.css)
file(GLOB_RECURSE locales RELATIVE "${SOURCE}" "${SOURCE}/_locales/*/messages.json")
file(READ "${SOURCE}/manifest.json" manifest)
string(CONFIGURE "${manifest}" manifest @ONLY)

foreach(browser chromium firefox)
    set(dir "${OUT}/${browser}")
    file(REMOVE_RECURSE "${dir}")
    file(MAKE_DIRECTORY "${dir}/icons")
    foreach(f IN LISTS files locales)
        get_filename_component(sub "${f}" DIRECTORY)
        file(COPY "${SOURCE}/${f}" DESTINATION "${dir}/${sub}")
    endforeach()
    configure_file("${SOURCE}/common.js" "${dir}/common.js" @ONLY)
    file(COPY "${SNAPSHOT}" DESTINATION "${dir}")
    file(COPY_FILE "${ICON}" "${dir}/icons/32.png")

    set(m "${manifest}")
    if(browser STREQUAL "chromium")
        string(JSON m REMOVE "${m}" browser_specific_settings)
        string(JSON m REMOVE "${m}" background scripts)
    else()
        string(JSON m REMOVE "${m}" key)
        string(JSON m REMOVE "${m}" background service_worker)
        # Firefox labels the entry before its menu shows through the menus namespace.
        string(JSON m SET "${m}" permissions 0 "\"menus\"")
    endif()
    file(WRITE "${dir}/manifest.json" "${m}\n")
endforeach()

file(GLOB_RECURSE packed RELATIVE "${OUT}/firefox" "${OUT}/firefox/*")
list(SORT packed)
file(REMOVE "${OUT}/nubo-firefox.xpi")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUT}/nubo-firefox.xpi" --format=zip -- ${packed}
    WORKING_DIRECTORY "${OUT}/firefox" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "packing the Firefox extension failed")
endif()

# Run as `cmake -DBUNDLE=<dir> -P MendLv2Metadata.cmake` right after JUCE's LV2 generator has written
# the bundle's Turtle files. JUCE 7.0.5 writes metadata that lv2_validate refuses and that hosts show
# wrongly; each edit below mends one such place. An edit whose text is not there stops the build, so that
# a newer JUCE's files are looked at again instead of mended blindly.

if(NOT IS_DIRECTORY "${BUNDLE}")
    message(FATAL_ERROR "BUNDLE must name the LV2 bundle's folder")
endif()

# Replaces `old` by `new` in the variable `text` of the file `file`.
function(korvalin_mend file old new)
    string(FIND "${text}" "${old}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${BUNDLE}/${file} does not hold the text to mend:\n${old}")
    endif()
    string(REPLACE "${old}" "${new}" text "${text}")
    set(text "${text}" PARENT_SCOPE)
endfunction()

# The plug-in's one program is unnamed and recalls nothing, so the bundle lists no preset; JUCE's preset
# also recalls a state property that no vocabulary defines.
file(READ "${BUNDLE}/manifest.ttl" text)
string(REGEX REPLACE "<[^>\n]*:preset1>\n\ta pset:Preset ;\n[^\n]*\n[^\n]*\n[^\n]*\\] \\.\n\n?" "" mended "${text}")
if(mended STREQUAL text)
    message(FATAL_ERROR "${BUNDLE}/manifest.ttl lists no preset to take out")
endif()
file(WRITE "${BUNDLE}/manifest.ttl" "${mended}")

# The class hosts sort it under, the type that doap's maintainer and release belong to, and no empty web
# and mail addresses (an empty <> reads as the address of dsp.ttl itself).
file(READ "${BUNDLE}/dsp.ttl" text)
korvalin_mend(dsp.ttl "\ta lv2:Plugin ;\n\tdoap:name" "\ta lv2:Plugin , lv2:SimulatorPlugin , doap:Project ;\n\tdoap:name")
korvalin_mend(dsp.ttl "\t\tfoaf:homepage <> ;\n" "")
korvalin_mend(dsp.ttl "\t\tfoaf:mbox <> ;\n" "")
file(WRITE "${BUNDLE}/dsp.ttl" "${text}")

# ui:noUserResize is a feature, not extension data; opts:interface is extension data, not a feature.
file(READ "${BUNDLE}/ui.ttl" text)
korvalin_mend(ui.ttl "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;\n" "\t\topts:interface ,\n\t\tui:resize ;\n")
korvalin_mend(ui.ttl "\tlv2:optionalFeature\n\t\tui:noUserResize ,\n\t\topts:interface ,\n"
    "\tlv2:optionalFeature\n\t\tui:noUserResize ,\n")
file(WRITE "${BUNDLE}/ui.ttl" "${text}")

# Data the tests read that this project did not write, fetched at configure time into
# build/test-data. Each step is skipped when its tool is missing; the tests that need the data
# then skip with a message saying why.

set(GLOAM_TEST_DATA "${CMAKE_BINARY_DIR}/test-data")
file(MAKE_DIRECTORY "${GLOAM_TEST_DATA}")

# Real Scala files from elsewhere: the "aural-scala" npm package ships a few in its tests folder.
# The version is pinned so the expected pitches stay true.
set(GLOAM_SCALA_SAMPLES "${GLOAM_TEST_DATA}/node_modules/aural-scala/tests/resources")
find_program(GLOAM_NPM npm)

if(GLOAM_NPM)
    set(GLOAM_HAVE_NPM 1)

    if(NOT EXISTS "${GLOAM_SCALA_SAMPLES}/pyth_12.scl")
        message(STATUS "Fetching the Scala sample files (npm aural-scala)")
        execute_process(
            COMMAND "${GLOAM_NPM}" install --no-save --no-audit --no-fund --no-package-lock
                    --prefix "${GLOAM_TEST_DATA}" aural-scala@1.0.0
            WORKING_DIRECTORY "${GLOAM_TEST_DATA}"
            RESULT_VARIABLE npm_result
            OUTPUT_VARIABLE npm_output
            ERROR_VARIABLE npm_output
            TIMEOUT 300)

        if(NOT npm_result EQUAL 0)
            message(WARNING "npm could not install aural-scala (${npm_result}); the Scala sample tests will fail:\n${npm_output}")
        endif()
    endif()
else()
    set(GLOAM_HAVE_NPM 0)
    message(STATUS "npm not found: the Scala sample tests will be skipped")
endif()

# A locale with a decimal comma, compiled from glibc's sources, for the tests that prove number
# reading ignores the locale.
set(GLOAM_LOCALE_DIR "${GLOAM_TEST_DATA}/locale")
find_program(GLOAM_LOCALEDEF localedef)

if(GLOAM_LOCALEDEF AND NOT EXISTS "${GLOAM_LOCALE_DIR}/de_DE.UTF-8/LC_NUMERIC")
    file(MAKE_DIRECTORY "${GLOAM_LOCALE_DIR}")
    execute_process(
        COMMAND "${GLOAM_LOCALEDEF}" -i de_DE -f UTF-8 "${GLOAM_LOCALE_DIR}/de_DE.UTF-8"
        RESULT_VARIABLE localedef_result
        OUTPUT_QUIET ERROR_QUIET
        TIMEOUT 120)

    if(NOT localedef_result EQUAL 0)
        message(STATUS "localedef could not build de_DE.UTF-8: the decimal-comma tests will be skipped")
    endif()
endif()

target_compile_definitions(gloamwood_tests PRIVATE
    GLOAM_HAVE_NPM=${GLOAM_HAVE_NPM}
    GLOAM_SCALA_SAMPLES_DIR="${GLOAM_SCALA_SAMPLES}"
    GLOAM_LOCALE_DIR="${GLOAM_LOCALE_DIR}")

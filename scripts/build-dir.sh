# Sourced by the build and test scripts: the build folder for GLOAM_SANITIZE (empty, address,
# thread or fuzz), unless GLOAM_BUILD_DIR names one.
case "${GLOAM_SANITIZE:-}" in
    "") default_build=build ;;
    address) default_build=build-asan ;;
    thread) default_build=build-tsan ;;
    fuzz) default_build=build-fuzz ;;
    *) echo "GLOAM_SANITIZE must be empty, address, thread or fuzz, not '${GLOAM_SANITIZE}'" >&2; exit 2 ;;
esac
build="${GLOAM_BUILD_DIR:-$root/$default_build}"

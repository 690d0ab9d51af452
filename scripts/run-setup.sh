# Sourced by run.sh and run-engine.sh from the repository's root, with
# $build set: installs the packages that are missing and configures the
# optimised tree once (a configured tree configures itself again when its
# build files change, as the build starts).
bash scripts/install-deps.sh
if [[ ! -f "$build/build.ninja" ]]; then
  echo "Configuring $build (the first build takes a while)."
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKF_TESTS=OFF -DKF_BENCH=OFF -DKF_FUZZ=OFF >/dev/null
fi

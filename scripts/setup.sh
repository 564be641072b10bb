#!/usr/bin/env bash
# Installs the Debian packages this workspace builds and tests with. Idempotent: only what is missing is installed.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ccache lld
  libfastrtps-dev libfastcdr-dev fastddsgen
  libspdlog-dev libfmt-dev libeigen3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  colcon python3-colcon-core python3-colcon-cmake python3-colcon-ros python3-colcon-test-result
  python3-colcon-package-selection python3-colcon-parallel-executor python3-colcon-library-path
  python3-colcon-output python3-colcon-defaults python3-colcon-bash python3-colcon-metadata
  ament-cmake ament-cmake-core ament-cmake-googletest ament-cmake-ros python3-ament-package
  libament-index-cpp-dev python3-ament-index
  rosidl-core rosidl-cmake rosidl-generator-c-cpp python3-rosidl
  librosidl-runtime-c-cpp-dev librosidl-typesupport-interface-dev librosidl-typesupport-introspection-c-cpp-dev
  librcutils-dev librcpputils-dev libclass-loader-dev pluginlib-dev libtinyxml2-dev libyaml-cpp-dev
  python3-yaml python3-pytest
  iproute2 util-linux procps
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

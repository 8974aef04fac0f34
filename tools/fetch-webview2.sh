#!/usr/bin/env bash
# Fetches the WebView2 SDK (NuGet package Microsoft.Web.WebView2) into
# build/webview2-sdk/ with dotnet's ordinary package restore. Nothing of the
# package is committed: the Windows build takes WebView2.h and
# WebView2EnvironmentOptions.h from it and ships WebView2Loader.dll from its
# x64 folder beside the executable.
#
# Usage: tools/fetch-webview2.sh      prints the SDK's native folder
# Safe to run again: it does nothing when the package is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
version=${TEVARA_WEBVIEW2_VERSION:-1.0.2903.40}
out="$here/build/webview2-sdk"
native="$out/packages/microsoft.web.webview2/$version/build/native"

have_sdk() {
  [ -f "$native/include/WebView2.h" ] &&
    [ -f "$native/include/WebView2EnvironmentOptions.h" ] &&
    [ -f "$native/x64/WebView2Loader.dll" ]
}

if ! have_sdk; then
  command -v dotnet >/dev/null || { echo "fetch-webview2: dotnet is missing" >&2; exit 1; }
  mkdir -p "$out/restore"
  cat >"$out/restore/webview2-sdk.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>net$(dotnet --version | cut -d. -f1).0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="Microsoft.Web.WebView2" Version="[$version]" />
  </ItemGroup>
</Project>
EOF
  export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
  dotnet restore "$out/restore/webview2-sdk.csproj" --packages "$out/packages" >&2
  have_sdk || { echo "fetch-webview2: the package has no native SDK at $native" >&2; exit 1; }
fi
echo "$native"

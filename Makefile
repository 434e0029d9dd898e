# make run   — build the dev flavor and start the cockpit (under Xvfb, with a screenshot, when there is no display)
# make test  — build dev and asan, run the C++ tests under both, the page's tests and the browser tests
# make bench — benchmarks; each prints ratios against its anchor
# make package SIGNING_KEY=… — the .deb and the signed update release · make install / uninstall — per user
# make soak  — long runs kept out of make test (scripts/soak.d/*): supervisor cycles under ASan and TSan, …
# make bootstrap-windows, make test-windows — the Windows platform layer, cross-compiled with MinGW-w64 and tested under Wine
SHELL := /bin/bash
.DEFAULT_GOAL := help
.PHONY: format help bootstrap bootstrap-windows test-windows build build-asan build-release run test bench screenshot screenshot-deck screenshot-sign-in screenshot-window-menus screenshot-window-web screenshot-window-agent fuzz soak clean package package-dev install uninstall

help:
	@sed -n '1,6p' Makefile

bootstrap:
	@scripts/bootstrap.sh

build: bootstrap
	cmake --preset dev >/dev/null
	cmake --build --preset dev

build-asan: bootstrap
	cmake --preset asan >/dev/null
	cmake --build --preset asan

build-release: bootstrap
	cmake --preset release >/dev/null
	cmake --build --preset release

run: build
	scripts/run.sh

test: build build-asan
	scripts/test.sh

# Opt-in, never part of make test or CI: the cross compiler and Wine (large), then the Windows
# build's tests under Wine in a Wine prefix made for the run.
bootstrap-windows:
	@scripts/bootstrap-windows.sh

test-windows:
	scripts/test-windows.sh

# Rewrite the C++ and the page in the house style (make test checks it).
format: bootstrap
	scripts/check-style.sh --fix

bench: build
	scripts/bench.sh

# The bridge client under one million random, mutated and garbage texts (long; not part of make test).
fuzz: bootstrap
	scripts/fuzz.sh

# Every executable piece of scripts/soak.d/ in order; each builds the presets it needs (tsan included).
soak: bootstrap
	scripts/soak.sh

screenshot: build
	scripts/screenshot.sh

# The deck in Chromium against the reference daemon: two live sessions, a pending clearance and an
# open telemetry row, saved to artifacts/deck.png.
screenshot-deck: build
	cd ui && npx playwright test -c e2e/playwright.config.ts deck-screenshot

# The real cockpit on a private Xvfb, signed in through the dev stack, its account menu and settings
# dialog opened with real input: artifacts/window-{deck,header,account-menu,settings}.png.
screenshot-window-menus: build
	scripts/screenshot-window-menus.sh

# The sign-in screen's three faces and the project switcher's menu in Chromium, signed in against
# the dev stack, saved under artifacts/ (sign-in-*.png, switcher-menu.png).
screenshot-window-web: build
	scripts/screenshot-window-web.sh

# The real cockpit signed in, a real MCP client on the official SDK at the controls: the window with
# the agent's tap waiting on its card, saved to artifacts/window-agent.png.
screenshot-window-agent: build
	scripts/screenshot-window-agent.sh

screenshot-sign-in: build
	cd ui && npx playwright test -c e2e/playwright.config.ts account-screenshot

# The release flavor's .deb and update release (archive, signature, latest.json) in dist/release/,
# signed with the minisign secret key named on the command line (never one from the repository).
package: build-release
	@test -n "$(SIGNING_KEY)" || { echo "make package needs SIGNING_KEY=<path of the minisign secret key>" >&2; exit 2; }
	scripts/release/package.py --build-dir build/release --flavor release --key "$(SIGNING_KEY)" --out dist/release

# The dev flavor's release for tests, signed with the dev key, where the dev stack serves updates.
package-dev: build
	scripts/release/package.py --build-dir build/dev --flavor dev --key tools/devstack/keys/dev-update.key --out build/dev/devstack/updates

# Per user, no root: ~/.local/lib/vellumcord-cockpit, the launcher, the desktop entry (the
# "vellumcord://" handler), the icon, the AppStream metainfo and the manual pages (under
# ~/.local/share). FLAVOR=dev installs the dev flavor instead.
FLAVOR ?= release
install: $(if $(filter dev,$(FLAVOR)),build,build-release)
	scripts/release/install.py install --build-dir build/$(FLAVOR) --flavor $(FLAVOR)

uninstall:
	scripts/release/install.py uninstall

clean:
	rm -rf build ui/dist dist

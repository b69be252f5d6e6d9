#!/usr/bin/env bash
# Runs inside the booted test machine as root: installs the package, runs
# the service on the machine's main source, with and without
# node_exporter, fires the timer, samples a serial port's CTS and a
# simulated GPIO line (gpio-sim) and several instances of the template, and
# upgrades, removes and purges the package. On amd64 the main source is the
# game port (a UART in loopback at 0x201, see square_wave.cc), and the
# README's cron line, two USB serial adapters and the upgrade from the last
# package before the writers' lock file are tried too. arm64 has no game
# port: its main source is the simulated sensor, and its waves are slower,
# for the slower emulation.
# Usage: guest_test.sh SHARE   (the host's directory with the packages,
# the helpers and the README's recipes)
set -u
share=$1
# shellcheck source=tests/e2e_lib.sh
source "$share/e2e_lib.sh"
deb=$(ls "$share"/v1/qv-rs_*.deb)
next=$(ls "$share"/v2/qv-rs_*.deb)
old=$(ls "$share"/v0/qv-rs_*.deb)
data=/var/lib/qv-rs
wave_pid=
arch=$(dpkg --print-architecture)
on_amd64() { [ "$arch" = amd64 ]; }
# The waves' frequency: an emulated arm64 machine cannot draw 1 kHz evenly.
if on_amd64; then hz=1000; else hz=100; fi

prop() { systemctl show -p "$2" --value "$1"; } # prop UNIT PROPERTY
records() { if [ -f "$1" ]; then grep -c Temperatur "$1"; else echo 0; fi; }
value() { cat "$data/QV-WERT.DAT" 2>&1; }
# within NAME VALUE LOW HIGH
within() {
  if awk -v v="$2" -v lo="$3" -v hi="$4" 'BEGIN { exit !(v != "" && v + 0 >= lo && v + 0 <= hi) }'; then
    pass "$1: $2"
  else
    fail "$1: $2, not within $3 to $4"
  fi
}
# The wave's line as wave_reader samples it (set with each wave), and what
# it sees there now, in degrees.
line=()
sensed() { "$share/wave_reader" "${line[@]}" 500 2>&1 | cut -d' ' -f1; }
# reading NAME FILE CMD...: CMD runs once, between two looks of the reader
# at the wave; the reading in FILE lies within 21.5 +/- 15. Under emulation
# the guest's wave does not hold its duty (seen: 10.5 to 30 degrees, read
# alone), while a wrong line, an inverted level (55) or a stuck read
# (-9999) lands far outside. Every value is shown.
reading() {
  local name=$1 file=$2 before after
  shift 2
  before=$(sensed)
  "$@"
  after=$(sensed)
  within "$name, 21.5 +/- 15 (the wave read alone: $before before, $after after)" "$(cat "$file" 2>&1)" 6.5 36.5
}
quietly() { "$@" >/dev/null 2>&1; }
# run NAME: starts the service once; the check is its result, as systemd sees it
run() {
  systemctl start qv-rs.service
  is "$1: systemctl start, Result, ExecMainStatus" "0 success 0" \
    "$? $(prop qv-rs.service Result) $(prop qv-rs.service ExecMainStatus)"
}
# The sensor at 21.5 degrees on bit 4 of port 0x201, and without it.
wave_on() { "$share/square_wave" port 1fb 21.5 4000 & wave_pid=$!; line=(port 201); sleep 1; }
wave_off() { kill "$wave_pid"; wait "$wave_pid" 2>/dev/null; }
# The main source: on and off, and a service run on it, judged (NAME CHECK).
if on_amd64; then
  main="the game port"
  main_on() { wave_on; }
  main_off() { wave_off; }
  main_reading() { reading "$1" $data/QV-WERT.DAT run "$2"; }
else
  main="the simulated sensor"
  main_on() { :; }
  main_off() { :; }
  main_reading() { run "$2"; is "$1: the value set" 21.50 "$(value)"; }
fi
metric() { curl -s localhost:9100/metrics | awk -v m="$1" '$1 == m { print $2 }'; }
recipe() { bash -e "$share/recipe-$1.sh" >/dev/null 2>&1; } # a README recipe as pasted
section() { echo "--- $1 ($(date +%T))"; }
png_size() {
  local h
  h=$(od -An -tx1 -N24 "$1" 2>&1 | tr -d ' \n')
  [ "${h:2:6}" = 504e47 ] && echo "$((16#${h:32:8})) x $((16#${h:40:8}))" || echo "$1 is no PNG: $h"
}

section "install"
# --- install: the user, the units, nothing enabled
out=$(dpkg -i "$deb" 2>&1)
is "dpkg -i installs the package" "0" "$?$(grep -iE 'error|warn' <<<"$out" | sed 's/^/ /')"
is "the service's user exists" "qv-rs" "$(id -un qv-rs 2>&1)"
is "the install enables nothing" "disabled" "$(systemctl is-enabled qv-rs.timer 2>&1)"
is "the plot, the SQL recipes and the alert rules are installed" \
  "/usr/share/qv-rs/plot.sh /usr/share/qv-rs/postgresql/csv.sql /usr/share/qv-rs/prometheus/qv-rs-alerts.yml /usr/share/qv-rs/sqlite/csv.sql /usr/share/qv-rs/sqlite/export.sql /usr/share/qv-rs/sqlite/log.sql" \
  "$(echo /usr/share/qv-rs/plot.sh /usr/share/qv-rs/postgresql/*.sql /usr/share/qv-rs/prometheus/*.yml /usr/share/qv-rs/sqlite/*.sql)"

section "other users' directories, with all of the kernel's link protection"
# --- root against an ordinary user in 0777 and 1777 directories; these
# settings are global, so they are changed here and never on the host
sysctl -q -w fs.protected_hardlinks=1 fs.protected_symlinks=1 fs.protected_regular=2 fs.protected_fifos=2
is "the kernel's link protection is on" "1 1 2 2" \
  "$(sysctl -n fs.protected_hardlinks fs.protected_symlinks fs.protected_regular fs.protected_fifos | tr '\n' ' ' | sed 's/ $//')"
out=$(python3 "$share/data_directory_test.py" /usr/bin/QV-RS OtherUsersDirectory 2>&1)
is "planted, linked and swapped files of another user: no byte in them, no record lost" "0" "$?"
grep -q '^Ran 5 tests' <<<"$out" && grep -qx OK <<<"$out" && pass "  all 5 cases ran and passed" ||
  fail "  the cases: $out"

# --- the README's manual run right after the install: the directory is there
is "the data directory is there from the install on" "qv-rs:qv-rs 755" "$(stat -c '%U:%G %a' $data 2>&1)"
recipe manual
is "the manual recipe, right after the install, writes the first record as qv-rs" "1 qv-rs" \
  "$(records $data/QV-RS.LOG) $(stat -c %U $data/QV-RS.LOG 2>&1)"

section "no node_exporter"
# --- a stock machine without node_exporter
if ! on_amd64; then
  # The simulated sensor, in a drop-in that the test's later ones
  # override: they sort after it.
  mkdir -p /etc/systemd/system/qv-rs.service.d
  printf '[Service]\nEnvironment=QVSENSOR=sim:21.5\n' >/etc/systemd/system/qv-rs.service.d/0-sim.conf
  systemctl daemon-reload
fi
main_on
main_reading "a reading of $main" "$main at 21.5, no node_exporter"
is "a second record in the log" 2 "$(records $data/QV-RS.LOG)"
is "the four files belong to qv-rs and others may read them; the lock file is for qv-rs alone" \
  "qv-rs:644 qv-rs:644 qv-rs:644 qv-rs:644 qv-rs:600" \
  "$(cd $data && stat -c %U:%a QV-RS.LOG QV-DATM.DAT QV-ZEIT.DAT QV-WERT.DAT QV-RS.LCK 2>&1 | tr '\n' ' ' | sed 's/ $//')"
journal=$(journalctl -u qv-rs.service -o cat --no-pager)
grep -q "^Kalvarin Protokollversion 1.01" <<<"$journal" && grep -q "^Temperatur: " <<<"$journal" &&
  pass "journalctl -u qv-rs shows the console lines" || fail "journal: $journal"
is "the hook says in one journal line that it wrote nothing" \
  "qv-rs-prom: kein Metrikverzeichnis /var/lib/prometheus/node-exporter, nichts geschrieben" \
  "$(grep qv-rs-prom <<<"$journal")"
main_off
if on_amd64; then
  run "the idle port (bit 4 stays high)"
  is "the idle port logs the no-reading value" "-9999.00" "$(value)"
  tail -1 $data/QV-RS.LOG | grep -q "Temperatur: -9999.00" && pass "the log keeps -9999.00" ||
    fail "the log's last record: $(tail -1 $data/QV-RS.LOG)"
fi

# --- the hardening
score=$(systemd-analyze security qv-rs.service 2>&1 | awk '/Overall exposure level/ { print $(NF - 2) }')
within "systemd-analyze security: exposure" "$score" 0 1.5

# --- the README's manual runs next to the service, and logging in UTC
before=$(records $data/QV-RS.LOG)
recipe manual
is "the manual recipe appends a record as qv-rs" "$((before + 1)) qv-rs" \
  "$(records $data/QV-RS.LOG) $(stat -c %U $data/QV-RS.LOG)"
run "a service run after the manual ones"
# The README's archive recipe while a service run is in mid-measurement
# (on a stream that waits for the test): the archive keeps the old
# records, the record goes into a new log.
before=$(records $data/QV-RS.LOG)
mkfifo -m 0644 /run/qv-archive.fifo
mkdir -p /etc/systemd/system/qv-rs.service.d
printf '[Service]\nEnvironment=QVSENSOR=stream:/run/qv-archive.fifo\n' >/etc/systemd/system/qv-rs.service.d/archive.conf
systemctl daemon-reload
exec 7<>/run/qv-archive.fifo # a writer from the start: the run does not wait for one
systemctl start --no-block qv-rs.service
has_open() { for fd in /proc/"$1"/fd/*; do [ "$(readlink "$fd" 2>/dev/null)" = "$2" ] && return 0; done; return 1; }
for _ in $(seq 600); do has_open "$(prop qv-rs.service MainPID)" $data/QV-RS.LOG && break; sleep 0.05; done
has_open "$(prop qv-rs.service MainPID)" $data/QV-RS.LOG || fixture_failed "the service run did not open its log"
recipe archive
is "the archive recipe, pasted during a run: it succeeds" 0 "$?"
head -c 500000 /dev/zero >&7
exec 7>&-
for _ in $(seq 300); do [ "$(prop qv-rs.service ActiveState)" = inactive ] && break; sleep 0.1; done
is "the archive recipe during a run: the run succeeds, the archive keeps every old record, a new log holds the new one" \
  "success $before 1 qv-rs" \
  "$(prop qv-rs.service Result) $(records $data/archiv/QV-RS-2026.LOG) $(records $data/QV-RS.LOG) $(stat -c %U $data/QV-RS.LOG)"
cat $data/archiv/QV-RS-2026.LOG $data/QV-RS.LOG >$data/joined && mv $data/joined $data/QV-RS.LOG &&
  chown qv-rs:qv-rs $data/QV-RS.LOG && rm -r $data/archiv
rm /etc/systemd/system/qv-rs.service.d/archive.conf /run/qv-archive.fifo
systemctl daemon-reload
ln -sf /usr/share/zoneinfo/Europe/Berlin /etc/localtime
recipe utc
run "the service in UTC on a machine in Berlin"
recorded=$(tail -1 $data/QV-RS.LOG | cut -c34-41)
now=$(date -u +%s)
behind=$(awk -v t="$recorded" -v now="$now" 'BEGIN { split(t, a, ":"); print (now - a[1] * 3600 - a[2] * 60 - a[3]) % 86400 }')
within "the record's time is UTC ($recorded), seconds behind the clock" "$behind" 0 60

# --- metrics with node_exporter as Debian installs it
dpkg -i /root/debs/prometheus-node-exporter_*.deb >/dev/null 2>&1
for _ in $(seq 60); do curl -s localhost:9100/metrics >/dev/null && break; sleep 1; done
main_on
main_reading "a reading of $main with node_exporter" "$main with node_exporter"
within "node_exporter: qv_rs_temperature_celsius is the run's reading" "$(metric qv_rs_temperature_celsius)" "$(value)" "$(value)"
is "node_exporter: exit status and no-reading flag" "0 0" "$(metric qv_rs_exit_status) $(metric qv_rs_no_reading)"
# For the host's promtool: what node_exporter serves, and the textfile of
# a good run (and below, of a failed one).
curl -s localhost:9100/metrics >"$share/served.prom"
cp /var/lib/prometheus/node-exporter/qv_rs.prom "$share/good.prom"
is "node_exporter: the time of the run" "$(stat -c %Y $data/QV-WERT.DAT)" \
  "$(metric qv_rs_last_measurement_timestamp_seconds | awk '{ printf "%d", $1 }')"
main_off
if on_amd64; then
  run "the idle port with node_exporter"
  is "node_exporter: no temperature for a no-reading run" "" "$(metric qv_rs_temperature_celsius)"
  is "node_exporter: qv_rs_no_reading" 1 "$(metric qv_rs_no_reading)"
fi
mkdir -p /etc/systemd/system/qv-rs.service.d
printf '[Service]\nEnvironment=QVSENSOR=stream:/nonexistent\n' >/etc/systemd/system/qv-rs.service.d/broken.conf
systemctl daemon-reload
systemctl start qv-rs.service 2>/dev/null
is "a refused source fails the unit" "exit-code 1" "$(prop qv-rs.service Result) $(prop qv-rs.service ExecMainStatus)"
is "node_exporter: a failed run never looks healthy" "1 1 " \
  "$(metric qv_rs_exit_status) $(metric qv_rs_no_reading) $(metric qv_rs_temperature_celsius)"
cp /var/lib/prometheus/node-exporter/qv_rs.prom "$share/failed.prom"
rm /etc/systemd/system/qv-rs.service.d/broken.conf
systemctl daemon-reload
# shellcheck disable=SC2012 # the names are the hook's own
is "no temporary file is left in node_exporter's directory" "qv_rs.prom" \
  "$(ls -A /var/lib/prometheus/node-exporter | tr '\n' ' ' | sed 's/ $//')"

section "timer and cron"
# --- the timer and (for the game port, which is what it is for) the
# README's cron line fire at the next ten-minute mark
main_on
recipe timer
on_amd64 && recipe cron
before=$(records $data/QV-RS.LOG)
now=$(date +%s)
date -s "@$(((now / 600 + 1) * 600 - 6))" >/dev/null
for _ in $(seq 90); do
  [ "$(records $data/QV-RS.LOG)" -gt "$before" ] &&
    { ! on_amd64 || [ "$(records /var/lib/qv-rs-cron/QV-RS.LOG)" -gt 0 ]; } && break
  sleep 1
done
is "the timer ran the service at $(date +%H:%M:%S)" "$((before + 1))" "$(records $data/QV-RS.LOG)"
if on_amd64; then
  is "the cron line ran the logger" "1" "$(records /var/lib/qv-rs-cron/QV-RS.LOG)"
  is "the cron line's error file is empty" "" "$(cat /var/log/qv-rs/errors.log 2>&1)"
  grep -q "^Temperatur: " /var/log/qv-rs/console.log && pass "the cron line's console file holds the report" ||
    fail "cron console: $(cat /var/log/qv-rs/console.log 2>&1)"
fi
main_off

# --- the README's SQLite and plot recipes on the log the service wrote
mkdir /root/recipes && cd /root/recipes || exit 1
recipe sqlite
is "SQLite: both views hold every record" "$(records $data/QV-RS.LOG) $(records $data/QV-RS.LOG)" \
  "$(sqlite3 qv.db 'SELECT count(*) FROM messungen') $(sqlite3 qv.db 'SELECT count(*) FROM log_werte')"
broken=$(LC_ALL=C awk '{ v = substr($0, 61); sub(/\370C.*/, "", v); if (v + 0 < -273.15) n++ } END { print n + 0 }' $data/QV-RS.LOG)
is "SQLite: the runs with a failed reading are NULL in both views" "$broken $broken" \
  "$(sqlite3 qv.db 'SELECT count(*) FROM messungen WHERE grad IS NULL') $(sqlite3 qv.db 'SELECT count(*) FROM log_werte WHERE grad IS NULL')"
recipe plot
is "the plot recipe draws both pictures" "900 x 400, 1200 x 500" "$(png_size verlauf.png), $(png_size woche.png)"
cd /

section "serial and GPIO"
# --- today's sensors through the service: a serial port's CTS, a GPIO line
timing=/root/timing; mkdir -p $timing
# run_ms SETTING: how long a direct run on that source takes, in ms
run_ms() {
  local t0 t1
  t0=$(date +%s%N)
  env QVPFAD=$timing QVSENSOR="$1" QV-RS >/dev/null 2>&1
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
# per_sample NAME MS: what a run of 500,000 samples takes beyond a simulated one
per_sample() {
  pass "time per sample, $1: $(awk -v t="$2" -v s="$sim_ms" 'BEGIN { printf "%.2f", (t - s) / 500 }') us (a run $2 ms, a simulated one $sim_ms ms)"
}
sim_ms=$(run_ms sim:21.5)
if on_amd64; then
  wave_on
  per_sample "game port" "$(run_ms gameport)"
  wave_off
fi
tty_wave_on() { "$share/square_wave" tty /dev/ttyS0 21.5 $hz & wave_pid=$!; line=(tty /dev/ttyS0); sleep 1; }
tty_wave_on
recipe serial
reading "a reading of the serial port's CTS at $hz Hz" $data/QV-WERT.DAT run "the serial recipe: CTS of ttyS0 at 21.5"
per_sample "serial CTS" "$(run_ms serial:/dev/ttyS0)"
wave_off
run "a serial port whose CTS stays low"
is "a steady CTS logs the no-reading value" "-9999.00" "$(value)"
for case in "serial:/dev/null|kein Terminal" "serial:/dev/ttyS0:rts|unbekannte Leitung (cts, dsr, dcd oder ri)"; do
  said=$(env QVPFAD=$timing QVSENSOR="${case%%|*}" QV-RS 2>&1)
  code=$?
  is "QVSENSOR=${case%%|*} is refused before the banner" "1 QV-RS: Sensorquelle ${case%%|*} nicht lesbar: ${case#*|}" \
    "$code ${said%$'\r'}"
done

insmod /root/qv-gpio-sim.ko
sim=/sys/kernel/config/gpio-sim/qv
mkdir $sim $sim/bank0 $sim/bank0/line17
echo 32 >$sim/bank0/num_lines
echo GPIO17 >$sim/bank0/line17/name
echo 1 >$sim/live
chip=$(cat $sim/bank0/chip_name)
pull=/sys/devices/platform/$(cat $sim/dev_name)/$chip/sim_gpio17/pull
is "gpio-sim: a chip of 32 lines, line 17 named GPIO17" "gpiochip0" "$chip"
said=$(sudo -u qv-rs env QVPFAD=$timing QVSENSOR=gpio:gpiochip0:GPIO17 QV-RS 2>&1 | grep -v '^sudo:' | tr -d '\r')
is "without gpio-access the service's user may not read the chip" \
  "QV-RS: Sensorquelle gpio:gpiochip0:GPIO17 nicht lesbar: Zugriff verweigert" "$said"
recipe gpio
is "the gpio recipe gives the chip to the group qv-rs for reading" "root:qv-rs 640" "$(stat -c '%U:%G %a' /dev/gpiochip0)"
"$share/square_wave" pull "$pull" 21.5 $hz & wave_pid=$!; line=(value "${pull%/pull}/value"); sleep 1
reading "a reading of the GPIO line at $hz Hz" $data/QV-WERT.DAT run "the gpio recipe: GPIO17 at 21.5"
per_sample "GPIO line" "$(run_ms gpio:gpiochip0:GPIO17)"
label=$(gpiodetect | sed -n 's/^gpiochip0 \[\(.*\)\].*/\1/p')
reading "a reading by the chip's label ($label) and the line's offset" $timing/QV-WERT.DAT \
  quietly env QVPFAD=$timing QVSENSOR="gpio:$label:17" QV-RS
wave_off
run "a GPIO line held low"
is "a line held low logs the no-reading value" "-9999.00" "$(value)"
gpiomon gpiochip0 17 >/dev/null 2>&1 & holder=$!
sleep 1
systemctl start qv-rs.service 2>/dev/null
is "a line held by another program fails the run with code 1" "exit-code 1" \
  "$(prop qv-rs.service Result) $(prop qv-rs.service ExecMainStatus)"
is "the journal names the holder" "QV-RS: Sensorquelle gpio:gpiochip0:GPIO17 nicht lesbar: Leitung belegt (gpiomon)" \
  "$(journalctl -u qv-rs.service -o cat --no-pager | grep 'Sensorquelle gpio' | tail -1)"
kill $holder; wait $holder 2>/dev/null
is "the line is free again after the runs" "unused" "$(gpioinfo gpiochip0 | awk '$2 == "17:" { print $4 }')"
rm /etc/udev/rules.d/60-qv-rs-gpio.rules  # by hand: gpio-access still knows the chip
/usr/lib/qv-rs/gpio-access --off
is "gpio-access --off, the rule file gone, gives the chip back to root" "root:root 600" "$(stat -c '%U:%G %a' /dev/gpiochip0)"
for bad in 'gpiochip0"' gpiochipx /dev/null; do
  /usr/lib/qv-rs/gpio-access "$bad" 2>/dev/null
  is "gpio-access refuses $bad" "2 absent" "$? $([ -e /etc/udev/rules.d/60-qv-rs-gpio.rules ] && echo present || echo absent)"
done
recipe gpio # on again: the purge must take the rule away
rm /etc/systemd/system/qv-rs.service.d/sensor.conf
systemctl daemon-reload

if on_amd64; then
  section "USB serial"
  # --- an FTDI adapter (QEMU's usb-serial, a pty behind it: CTS, DSR and DCD
  # always on) and a CDC-ACM port (the kernel's gadget emulator), through
  # their real drivers
  sensor() { # sensor SETTING: the service's source
    printf '[Service]\nEnvironment=QVSENSOR=%s\n' "$1" >/etc/systemd/system/qv-rs.service.d/sensor.conf
    systemctl daemon-reload
  }
  udevadm settle
  ftdi=$(find /dev/serial/by-id -name '*QEMU*' 2>/dev/null | head -1)
  [ -n "$ftdi" ] || fixture_failed "no FTDI adapter under /dev/serial/by-id: $(ls -l /dev/serial/by-id /dev/ttyUSB* 2>&1)"
  sensor "serial:$ftdi"
  before=$(records $data/QV-RS.LOG)
  run "the FTDI adapter by its /dev/serial/by-id name"
  is "the FTDI adapter: CTS never changes, so no reading" "-9999.00 $((before + 1))" "$(value) $(records $data/QV-RS.LOG)"
  usb=$(dirname "$(readlink -f /sys/class/tty/ttyUSB0/device)")/..
  usb=$(readlink -f "$usb")
  [ -f "$usb/authorized" ] || fixture_failed "the FTDI adapter's USB device: $usb"
  systemctl start --no-block qv-rs.service
  for _ in $(seq 600); do has_open "$(prop qv-rs.service MainPID)" /dev/ttyUSB0 && break; sleep 0.05; done
  has_open "$(prop qv-rs.service MainPID)" /dev/ttyUSB0 || fixture_failed "the run did not open /dev/ttyUSB0"
  sleep 1
  echo 0 >"$usb/authorized"
  for _ in $(seq 300); do [ "$(prop qv-rs.service ActiveState)" != active ] && [ "$(prop qv-rs.service ActiveState)" != activating ] && break; sleep 0.1; done
  is "the adapter pulled out mid-run: code 100, no record" "100 $((before + 1))" \
    "$(prop qv-rs.service ExecMainStatus) $(records $data/QV-RS.LOG)"
  echo 1 >"$usb/authorized"
  systemctl reset-failed qv-rs.service
  modprobe dummy_hcd && modprobe g_serial use_acm=1 && udevadm settle
  for _ in $(seq 100); do [ -c /dev/ttyACM0 ] && [ -c /dev/ttyGS0 ] && break; sleep 0.1; done
  [ -c /dev/ttyACM0 ] && [ -c /dev/ttyGS0 ] || fixture_failed "no CDC-ACM gadget: $(ls /dev/ttyACM* /dev/ttyGS* 2>&1)"
  "$share/square_wave" open /dev/ttyGS0 21.5 20 & wave_pid=$!; line=(dcd /dev/ttyACM0); sleep 1
  sensor serial:/dev/ttyACM0:dcd
  # What the host tells the adapter of DTR and RTS goes over the bus as
  # SET_CONTROL_LINE_STATE requests, which usbmon shows (wValue: DTR 1, RTS 2).
  modprobe usbmon
  [ -d /sys/kernel/debug/usb ] || mount -t debugfs debugfs /sys/kernel/debug
  acm_bus=$(cat "$(readlink -f /sys/class/tty/ttyACM0/device)/../busnum")
  monitored_run() {
    cat "/sys/kernel/debug/usb/usbmon/${acm_bus}u" >/root/acm.mon & mon=$!
    sleep 0.5
    run "$1"
    sleep 0.5
    kill $mon
    wait $mon 2>/dev/null
  }
  reading "a reading of a CDC-ACM port's DCD at 20 Hz" $data/QV-WERT.DAT monitored_run "the CDC-ACM port's DCD"
  [ -s /root/acm.mon ] || fixture_failed "usbmon saw nothing on bus $acm_bus"
  is "the run raises DTR and RTS once and drops them only when it closes the port" "0003 0000" \
    "$(awk '$3 == "S" && $5 == "s" && $6 == "21" && $7 == "22" { print $8 }' /root/acm.mon | tr '\n' ' ' | sed 's/ $//')"
  sensor serial:/dev/ttyACM0
  run "the CDC-ACM port's CTS"
  is "a CDC-ACM port's CTS is always on: no reading" "-9999.00" "$(value)"
  wave_off
  rm /etc/systemd/system/qv-rs.service.d/sensor.conf
  systemctl daemon-reload
fi

section "instances"
# --- several sensors: template instances, each its own directory and series
tty_wave_on
recipe instances
is "the instances recipe enables garden's timer" "enabled active" \
  "$(systemctl is-enabled qv-rs@garden.timer) $(systemctl is-active qv-rs@garden.timer)"
for i in indoor:10 cellar:30; do
  mkdir -p /etc/systemd/system/qv-rs@${i%%:*}.service.d
  printf '[Service]\nEnvironment=QVSENSOR=sim:%s\n' "${i#*:}" >/etc/systemd/system/qv-rs@${i%%:*}.service.d/sensor.conf
done
systemctl daemon-reload
before=$(records $data/QV-RS.LOG)
reading "garden's reading of the serial port" $data/garden/QV-WERT.DAT \
  systemctl start qv-rs@garden.service qv-rs@indoor.service qv-rs@cellar.service
is "three instances run" "success success success" \
  "$(prop qv-rs@garden.service Result) $(prop qv-rs@indoor.service Result) $(prop qv-rs@cellar.service Result)"
wave_off
is "each instance writes its own directory, the plain service's log untouched" "10.00 30.00 1 1 $before" \
  "$(cat $data/indoor/QV-WERT.DAT) $(cat $data/cellar/QV-WERT.DAT) $(records $data/indoor/QV-RS.LOG) $(records $data/cellar/QV-RS.LOG) $(records $data/QV-RS.LOG)"
is "node_exporter: one series per sensor" "10 30" \
  "$(metric 'qv_rs_temperature_celsius{sensor="indoor"}') $(metric 'qv_rs_temperature_celsius{sensor="cellar"}')"
garden=$(cat $data/garden/QV-WERT.DAT)
within "node_exporter: garden's series is its latest value" "$(metric 'qv_rs_temperature_celsius{sensor="garden"}')" "$garden" "$garden"
is "node_exporter: the plain service's series stays unlabelled" "1" "$(metric qv_rs_no_reading)"
score=$(systemd-analyze security qv-rs@garden.service 2>&1 | awk '/Overall exposure level/ { print $(NF - 2) }')
within "systemd-analyze security qv-rs@garden.service: exposure" "$score" 0 1.5

# --- instance names that may not name one: the start fails. ".." reaches
# the check at the start (one line of its own); "." and a data file's name
# are refused by the unit's assertions before systemd would make a
# directory there; for a 240-character name systemd itself gives up.
long=$(printf 'a%.0s' $(seq 240))
before=$(records $data/QV-RS.LOG)
for name in .. . QV-RS.LOG QV-RS.LCK QV-WERT.DAT "$long"; do
  systemctl start "qv-rs@$name.service" 2>/dev/null
  code=$?
  lines=$(journalctl _SYSTEMD_UNIT="qv-rs@$name.service" -o cat --no-pager 2>/dev/null | grep -v '^qv-rs@')
  want=0; [ "$name" = .. ] && want=1
  is "an instance named ${name:0:20}: the start fails, $want line of its own" \
    "failed $want" "$([ $code != 0 ] && echo failed) $(grep -c . <<<"$lines")"
  [ "$want" = 1 ] && { grep -q "^qv-rs-prom: Instanzname .* abgelehnt" <<<"$lines" && pass "  the line names the refusal" ||
    fail "  the line: $lines"; }
  systemctl reset-failed "qv-rs@$name.service" 2>/dev/null
done
is "no refused instance touched the data: the main files as they were, no directory made" \
  "$before qv-rs:644:regular file qv-rs:600:regular empty file absent" \
  "$(records $data/QV-RS.LOG) $(stat -c %U:%a:%F $data/QV-RS.LOG $data/QV-RS.LCK | tr '\n' ' ')$([ -e "$data/$long" ] && echo present || echo absent)"

section "upgrade, removal, purge"
# --- upgrade, removal, purge
before=$(records $data/QV-RS.LOG)
dpkg -i "$next" >/dev/null 2>&1
is "upgrade: the new version is installed" "$(dpkg-deb -f "$next" Version)" "$(dpkg-query -W -f '${Version}' qv-rs)"
is "upgrade: the log keeps its records" "$before" "$(records $data/QV-RS.LOG)"
is "upgrade: the enabled timers stay enabled and running" "enabled active enabled active" \
  "$(systemctl is-enabled qv-rs.timer) $(systemctl is-active qv-rs.timer) $(systemctl is-enabled qv-rs@garden.timer) $(systemctl is-active qv-rs@garden.timer)"
dpkg -r qv-rs >/dev/null 2>&1
is "dpkg -r: the metrics files of the service and of every instance are gone" "" \
  "$(find /var/lib/prometheus/node-exporter -name 'qv_rs*')"
is "dpkg -r: the timers are stopped and masked" "inactive masked masked inactive masked" \
  "$(systemctl is-active qv-rs.timer) $(systemctl is-enabled qv-rs.timer) $(systemctl is-enabled qv-rs.service) $(systemctl is-active qv-rs@garden.timer) $(systemctl is-enabled qv-rs@garden.timer 2>&1)"
# The README's cron line once the program is gone: it does nothing.
if on_amd64; then
  cron_line=$(sed -n 's/^[^#]* root //p' /etc/cron.d/qv-rs)
  sh -c "$cron_line"
  is "the cron line after dpkg -r: quiet, nothing logged" "1::0" \
    "$?:$(cat /var/log/qv-rs/errors.log):$(grep -c 'not found' /var/log/qv-rs/console.log)"
fi
# The user's own files from the README's recipes are the user's to remove.
rm -rf /etc/systemd/system/qv-rs.service.d /etc/systemd/system/qv-rs@*.service.d /etc/cron.d/qv-rs
dpkg --purge qv-rs >/dev/null 2>&1
is "dpkg --purge: no link and no helper state is left" "" \
  "$(find /etc /var/lib/systemd -name '*qv-rs*' 2>&1)"
is "dpkg --purge: the user and the measurements stay" "qv-rs $before" "$(id -un qv-rs) $(records $data/QV-RS.LOG)"
is "dpkg --purge: the GPIO chip is root's again, its rule and state gone" "root:root 600 absent" \
  "$(stat -c '%U:%G %a' /dev/gpiochip0) $(ls /etc/udev/rules.d/60-qv-rs-gpio.rules /var/lib/qv-rs-gpio 2>/dev/null || echo absent)"

if on_amd64; then
  section "upgrade from the package before the lock file"
  # --- records and an enabled timer of the old package, then the new one
  rm -f $data/QV-RS.LCK
  dpkg -i "$old" >/dev/null 2>&1
  mkdir -p /etc/systemd/system/qv-rs.service.d
  printf '[Service]\nEnvironment=QVSENSOR=sim:20.5\n' >/etc/systemd/system/qv-rs.service.d/sensor.conf
  systemctl daemon-reload
  systemctl enable --now qv-rs.timer >/dev/null 2>&1
  systemctl start qv-rs.service
  before=$(records $data/QV-RS.LOG)
  is "the old package ran, without a lock file" "$(dpkg-deb -f "$old" Version) success absent" \
    "$(dpkg-query -W -f '${Version}' qv-rs) $(prop qv-rs.service Result) $([ -e $data/QV-RS.LCK ] && echo present || echo absent)"
  dpkg -i "$deb" >/dev/null 2>&1
  is "upgraded to $(dpkg-deb -f "$deb" Version): the timer stays enabled and running" \
    "$(dpkg-deb -f "$deb" Version) enabled active" \
    "$(dpkg-query -W -f '${Version}' qv-rs) $(systemctl is-enabled qv-rs.timer) $(systemctl is-active qv-rs.timer)"
  systemctl start qv-rs.service
  is "the next run records, makes the lock file for qv-rs alone and publishes" \
    "success $((before + 1)) qv-rs:600 20.5" \
    "$(prop qv-rs.service Result) $(records $data/QV-RS.LOG) $(stat -c %U:%a $data/QV-RS.LCK 2>&1) $(metric qv_rs_temperature_celsius)"
fi

finish

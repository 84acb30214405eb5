// The live status page: reads status.json and the per-minute graph files
// from the RAM disk (served beside the page) every two seconds.
"use strict";

const REFRESH_MS = 2000;
const PLOT_MINUTES = 180;
const graphCache = new Map();  // graph file name -> [[t, offset], ...] of a finished minute
let offsetPlot = null;
let dacPlot = null;

function field(status, path) {
  return path.split(".").reduce((v, key) => (v == null ? null : v[key]), status);
}

function shown(value) {
  if (value === null || value === undefined) return "—";
  if (typeof value === "boolean") return value ? "yes" : "no";
  if (typeof value === "number" && !Number.isInteger(value)) return value.toPrecision(4);
  return String(value);
}

function pad(n) { return String(n).padStart(2, "0"); }

// The graph file of the daemon's local minute that holds unix time t.
function graphName(t, utcOffset) {
  const d = new Date((t + utcOffset) * 1000);
  return "ptp_data_" + d.getUTCFullYear() + "~" + pad(d.getUTCMonth() + 1) + "~" +
         pad(d.getUTCDate()) + "_" + pad(d.getUTCHours()) + "-" + pad(d.getUTCMinutes());
}

// Lines like [new Date("12/13/2026 05:30:01"), 123],
function parseGraph(text, utcOffset) {
  const points = [];
  const line = /new Date\("(\d+)\/(\d+)\/(\d+) (\d+):(\d+):(\d+)"\), (-?\d+)\]/g;
  for (let m; (m = line.exec(text)) !== null;) {
    const local = Date.UTC(+m[3], +m[1] - 1, +m[2], +m[4], +m[5], +m[6]) / 1000;
    points.push([local - utcOffset, +m[7]]);
  }
  return points;
}

async function fetchText(url) {
  const response = await fetch(url, { cache: "no-store" });
  return response.ok ? response.text() : null;
}

async function offsetSeries(status) {
  const offsetFromUtc = status.local_utc_offset_s;
  const now = status.time;
  const first = Math.max(now - PLOT_MINUTES * 60, status.daemon.started - 60);
  const names = [];
  for (let t = Math.floor(first / 60) * 60; t <= now; t += 60) names.push(graphName(t, offsetFromUtc));
  const current = graphName(now, offsetFromUtc);
  const wanted = names.filter((name) => !graphCache.has(name) || name === current);
  const texts = await Promise.all(wanted.map((name) => fetchText("ramcache/" + name)));
  wanted.forEach((name, i) => {
    // A missing minute is asked again until it is finished.
    if (texts[i] !== null) graphCache.set(name, parseGraph(texts[i], offsetFromUtc));
  });
  const points = names.flatMap((name) => graphCache.get(name) || []);
  return [points.map((p) => p[0]), points.map((p) => p[1])];
}

function plot(existing, element, label, data, colour) {
  if (existing) {
    existing.setData(data);
    return existing;
  }
  const options = {
    width: 540, height: 220,
    series: [{}, { label: label, stroke: colour, width: 1.5 }],
    axes: [{}, { size: 70 }],
  };
  return new uPlot(options, data, element);
}

function showFigures(status) {
  for (const cell of document.querySelectorAll("[data-field]")) {
    const value = field(status, cell.dataset.field);
    cell.dataset.value = JSON.stringify(value === undefined ? null : value);
    cell.textContent = shown(value);
  }
  const q = status.qualification;
  const banner = document.getElementById("banner");
  banner.className = q.qualified ? "ok" : "bad";
  document.getElementById("state").textContent = q.qualified ? "QUALIFIED" : "NOT QUALIFIED:";
  document.getElementById("countdown-box").style.display = q.qualified ? "none" : "";
  document.getElementById("reason").style.display = q.qualified ? "none" : "";
  const progress = document.getElementById("progress");
  progress.max = q.needed_seconds;
  progress.value = q.needed_seconds - q.seconds_until_qualifiable;
}

async function refresh() {
  try {
    const text = await fetchText("ramcache/status.json");
    if (text === null) throw new Error("status.json is not there yet");
    const status = JSON.parse(text);
    showFigures(status);
    const offsets = await offsetSeries(status);
    offsetPlot = plot(offsetPlot, document.getElementById("offset-plot"), "offset [ns]", offsets, "#1565c0");
    const dac = status.dac_minutes;
    dacPlot = plot(dacPlot, document.getElementById("dac-plot"), "DAC",
                   [dac.map((p) => p[0]), dac.map((p) => p[1])], "#c62828");
    document.getElementById("note").textContent =
        "status of " + new Date(status.time * 1000).toISOString() + ", " + offsets[0].length +
        " offset points, " + dac.length + " DAC minutes";
    document.body.dataset.rendered = String(status.time);
  } catch (error) {
    document.getElementById("note").textContent = "waiting: " + error.message;
  }
  setTimeout(refresh, REFRESH_MS);
}

refresh();

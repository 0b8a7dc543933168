// Fetches the service's state every few seconds and draws it; nothing else is loaded. Texts
// from the service go in as text, never as markup.
"use strict";

const REFRESH_MS = 3000;

const STATES = {
  "unknown": "Нет сведений",
  "ready": "Готов",
  "printing": "Печатает",
  "paper-low": "Бумага кончается",
  "paper-end": "Нет бумаги",
  "cover-open": "Открыта крышка",
  "offline": "Не в сети",
  "unreachable": "Недоступен",
  "on-backup": "Печатает резервный",
};

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) {
    node.className = className;
  }
  if (text !== undefined && text !== null) {
    node.textContent = String(text);
  }
  return node;
}

function time(iso) {
  return iso ? new Date(iso).toLocaleTimeString("ru-RU") : "—";
}

// "5 мин", "2 ч 10 мин", "40 с".
function duration(seconds) {
  seconds = Math.max(0, Math.round(seconds));
  if (seconds < 60) {
    return seconds + " с";
  }
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) {
    return minutes + " мин";
  }
  return Math.floor(minutes / 60) + " ч " + (minutes % 60) + " мин";
}

function since(iso, now) {
  if (!iso) {
    return "";
  }
  return "с " + time(iso) + " (" + duration((new Date(now) - new Date(iso)) / 1000) + ")";
}

function printerItem(printer, now) {
  const item = element("li", "printer state-" + printer.state);
  item.dataset.state = printer.state;
  item.dataset.name = printer.name;
  item.dataset.index = printer.index;
  const head = element("div", "head");
  head.append(element("span", "printer-label", printer.label));
  head.append(element("span", "state", STATES[printer.state] || printer.state));
  item.append(head);
  if (printer.label !== printer.name) {
    item.append(element("div", "printer-name", printer.name));
  }
  let words = since(printer.since, now);
  if (printer.backup) {
    words += (words ? ", " : "") + "вместо него печатает " + printer.backup.name;
  }
  item.append(element("div", "since", words));
  if (printer.detail && printer.state !== "ready" && printer.state !== "printing") {
    item.append(element("div", "detail", printer.detail));
  }
  let waitingWords = "Ждут печати: " + printer.waiting;
  if (printer.waiting > 0) {
    waitingWords += ", старейший ждёт " + duration(printer.oldestWaitingSeconds);
  }
  const waiting = element("span", "waiting", waitingWords);
  waiting.dataset.waiting = printer.waiting;
  item.append(waiting);
  return item;
}

function drawQueue(status) {
  const queue = status.queue;
  document.getElementById("waiting-total").textContent = queue.documentsWaiting;
  document.getElementById("pending").textContent = queue.pending === null ? "—" : queue.pending;
  document.getElementById("oldest").textContent =
      queue.oldestAgeSeconds === null ? "" : "старейшее ждёт " + duration(queue.oldestAgeSeconds);
  document.getElementById("last-printed").textContent = queue.lastPrinted
      ? "№ " + queue.lastPrinted.job + " (" + queue.lastPrinted.type + ") в " +
        time(queue.lastPrinted.at)
      : "—";
}

function drawDatabase(status) {
  const database = status.database;
  const reachable = database.reachable === null ? "проверка ещё не прошла"
      : database.reachable ? "отвечает" : "НЕ ОТВЕЧАЕТ";
  document.getElementById("database").textContent = database.server + ": " + reachable;
  const roles = {
    "printing": "эта копия печатает очередь",
    "standby": "эта копия в резерве; печатает другая" +
        (database.holder ? " (" + database.holder + ")" : ""),
    "unknown": "",
  };
  document.getElementById("role").textContent = roles[database.role] || "";
}

function drawPrinters(status) {
  const list = document.getElementById("printers");
  list.replaceChildren(...status.printers.map((printer) => printerItem(printer, status.now)));
}

function drawErrors(status) {
  const list = document.getElementById("errors");
  if (status.errors.length === 0) {
    list.replaceChildren(element("li", "muted", "Ошибок нет"));
    return;
  }
  list.replaceChildren(...status.errors.map((error) => {
    const item = element("li");
    item.append(element("span", "when", time(error.at)));
    item.append(document.createTextNode(error.text));
    if (error.count > 1) {
      item.append(element("span", "muted", " (×" + error.count + ")"));
    }
    return item;
  }));
}

// Pictures are drawn anew only when other documents came, so that they do not flicker.
let shownDocuments = "";

function drawDocuments(status) {
  const numbers = status.documents.map((entry) => entry.number).join(",");
  if (numbers === shownDocuments) {
    return;
  }
  shownDocuments = numbers;
  const box = document.getElementById("documents");
  box.replaceChildren(...status.documents.map((entry) => {
    const figure = element("figure");
    const link = element("a");
    link.href = entry.picture;
    const picture = element("img");
    picture.src = entry.picture;
    picture.alt = entry.title;
    link.append(picture);
    figure.append(link);
    figure.append(element("figcaption", null,
        time(entry.time) + " · " + entry.printer + " · " + entry.kind));
    return figure;
  }));
  if (status.documents.length === 0) {
    box.append(element("p", "muted", "Документов ещё не было"));
  }
}

function draw(status) {
  drawQueue(status);
  drawDatabase(status);
  drawPrinters(status);
  drawErrors(status);
  drawDocuments(status);
  const updated = document.getElementById("updated");
  updated.className = "muted";
  updated.textContent = "Обновлено в " + time(status.now);
}

async function refresh() {
  try {
    const response = await fetch("/status.json", {cache: "no-store", credentials: "same-origin"});
    if (!response.ok) {
      throw new Error("HTTP " + response.status);
    }
    draw(await response.json());
  } catch (error) {
    const updated = document.getElementById("updated");
    updated.className = "stale";
    updated.textContent = "Нет связи со службой (" + error.message + "); данные устарели";
  }
}

refresh();
setInterval(refresh, REFRESH_MS);

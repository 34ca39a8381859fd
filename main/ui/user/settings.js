// The installation's settings that the page itself needs (web addresses, the customer-service
// account, the product serial). The program serves them as "settings.json" beside this module;
// a missing or broken file leaves every setting at its empty default.
function read_settings() {
  try {
    const request = new XMLHttpRequest();
    request.open("GET", new URL("settings.json", import.meta.url).href, false);
    request.send();
    const parsed = JSON.parse(request.responseText);
    return parsed && typeof parsed === "object" ? parsed : {};
  } catch (error) {
    console.log("settings: " + error);
    return {};
  }
}

export const page_settings = read_settings();

export function setting(name) {
  const v = page_settings[name];
  return typeof v === "string" ? v : "";
}

// The page's way to the maker's service: turns header and body objects into the texts the native
// api_request takes, and hands the reply text to the caller's callback on the UI thread.
import { setting } from "./settings.js";

// The reply of a failed request, as the native client gives it.
const unreadable_reply = '{"status_code": 0, "data": null}';

export class tls_api {
  constructor(cpp_object) {
    this.cpp_object = cpp_object;
    // The product serial, sent with every version query.
    this.serial = setting("goods_serial");
  }

  // Answers whether the request went out; `cb`, when given, later receives the reply text.
  request(method, api_if, header, body, cb) {
    if (!this.cpp_object) {
      console.log("cpp_object error");
      return false;
    }
    const header_text = JSON.stringify(Object.entries(header).map(([key, value]) => key + ": " + String(value)));
    const body_text = Object.keys(body)
      .map((key) => encodeURIComponent(key) + "=" + encodeURIComponent(String(body[key])))
      .join("&");
    const on_reply = (reply_text) => {
      // A reply that cannot be read (cut off, not JSON) reaches the caller as the default reply,
      // like a request that failed: the caller's waiting state must end either way.
      let reply;
      try {
        reply = JSON.parse(reply_text);
      } catch (error) {
        console.log("request", api_if, "unreadable reply: " + error);
        reply_text = unreadable_reply;
        reply = JSON.parse(reply_text);
      }
      console.log("request", api_if, reply);
      if (typeof cb === "function") cb(reply_text);
    };
    return this.cpp_object.api_request(method, api_if, header_text, body_text, on_reply) === "submitted";
  }

  // Asks for the newest release; `fn` receives the parsed reply. Answers whether it was submitted.
  getNewVersion(fn) {
    return this.request("POST", "/api/client/version/query", { "Goods-Serial": this.serial }, {}, (reply_text) => {
      const result = JSON.parse(reply_text);
      if (typeof fn === "function") fn(result);
    });
  }
}

// A loopback OpenAI-compatible chat-completions server for the AI tests: every POST to /v1/chat/completions gets the
// next scripted answer as a text/event-stream of "chat.completion.chunk" events, one write per chunk, then [DONE].
import { createServer } from "node:http";

/**
 * `answer(body)` gives {chunks: string[], delayMs} for a request body (the parsed JSON the program sent).
 * Returns {baseUrl, requests, authorizations, close()}; `requests` holds every body received, in order, and
 * `authorizations` the Authorization header of each (null when none was sent).
 */
export async function startFakeOpenAi(answer) {
  const requests = [];
  const authorizations = [];
  const server = createServer((request, response) => {
    let text = "";
    request.setEncoding("utf8");
    request.on("data", (part) => (text += part));
    request.on("end", async () => {
      if (request.method !== "POST" || request.url !== "/v1/chat/completions") {
        response.writeHead(404, { "content-type": "application/json" }).end('{"error":{"message":"not found"}}');
        return;
      }
      let body;
      try {
        body = JSON.parse(text);
      } catch {
        response.writeHead(400, { "content-type": "application/json" }).end('{"error":{"message":"bad json"}}');
        return;
      }
      requests.push(body);
      authorizations.push(request.headers.authorization ?? null);
      const { chunks, delayMs = 0 } = answer(body, requests.length - 1);
      response.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
      for (const [index, content] of chunks.entries()) {
        const event = { id: "chatcmpl-fake", object: "chat.completion.chunk", model: body.model, choices: [{ index: 0, delta: { content }, finish_reason: null }] };
        response.write(`data: ${JSON.stringify(event)}\n\n`);
        if (delayMs > 0 && index < chunks.length - 1) await new Promise((done) => setTimeout(done, delayMs));
      }
      const last = { id: "chatcmpl-fake", object: "chat.completion.chunk", model: body.model, choices: [{ index: 0, delta: {}, finish_reason: "stop" }] };
      response.end(`data: ${JSON.stringify(last)}\n\ndata: [DONE]\n\n`);
    });
  });
  await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
  const { port } = server.address();
  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    authorizations,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

/** Cloud settings for the fake server, as configure_ai_cloud takes them. */
export function fakeCloudConfig(baseUrl, model = "fake-sql-model") {
  return { enabled: true, baseUrl, model, inlineModel: "", approvedForSqlSchema: true };
}

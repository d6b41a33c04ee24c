// A loopback OTLP/gRPC collector for tests: serves the trace and metrics Export calls on
// 127.0.0.1 with a hand-made service definition (bodies stay raw bytes), prints
// {"port": N} once listening, then one JSON line per call: {"signal", "metadata",
// "body" (the request message in hex)}. With --fail CODE every call answers that
// gRPC status instead.
import * as grpc from '@grpc/grpc-js';

const args = process.argv.slice(2);
const failAt = args.indexOf('--fail');
const failCode = failAt >= 0 ? Number(args[failAt + 1]) : 0;

const raw = (b) => b;
function service(pkg, name) {
  return {
    Export: {
      path: `/opentelemetry.proto.collector.${pkg}.v1.${name}/Export`,
      requestStream: false,
      responseStream: false,
      requestSerialize: raw,
      requestDeserialize: raw,
      responseSerialize: raw,
      responseDeserialize: raw,
    },
  };
}

function handler(signal) {
  return {
    Export(call, callback) {
      const metadata = {};
      for (const [k, v] of Object.entries(call.metadata.getMap())) metadata[k] = String(v);
      process.stdout.write(JSON.stringify({ signal, metadata, body: call.request.toString('hex') }) + '\n');
      if (failCode) callback({ code: failCode, details: 'collector unavailable' });
      else callback(null, Buffer.alloc(0)); // an empty Export*ServiceResponse
    },
  };
}

const server = new grpc.Server();
server.addService(service('trace', 'TraceService'), handler('traces'));
server.addService(service('metrics', 'MetricsService'), handler('metrics'));
server.bindAsync('127.0.0.1:0', grpc.ServerCredentials.createInsecure(), (err, port) => {
  if (err) {
    process.stderr.write(`collector: ${err.message}\n`);
    process.exit(1);
  }
  process.stdout.write(JSON.stringify({ port }) + '\n');
});
process.stdin.on('end', () => process.exit(0)); // the test closes our input to stop us
process.stdin.resume();

// Share links: the song's source deflated (CompressionStream, raw deflate) and written
// in base64url into the link's fragment as #song=..., so that the page opening the link
// shows what was written.

export const FRAGMENT_KEY = 'song=';
// As files and tools bound a song source: a link's source is inflated no further.
export const LARGEST_SOURCE = 16 * 1024 * 1024;
// Deflate expands at most about 1,032 times: a slice of this many packed bytes inflates
// to a few MiB at most, so the bound is checked before much more than it is held.
const PACKED_SLICE = 4096;

async function through(bytes, stream) {
  const out = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(out).arrayBuffer());
}

function base64url(bytes) {
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK)
    binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1)
    throw new Error('it is not base64url text');
  const padded = text.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((text.length + 3) % 4);
  const binary = atob(padded);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The packed bytes a slice at a time, as the inflater asks for them.
function sliced(bytes) {
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) {
        controller.close();
        return;
      }
      controller.enqueue(bytes.subarray(at, at + PACKED_SLICE));
      at += PACKED_SLICE;
    },
  }, { highWaterMark: 0 });
}

// The inflated bytes, or a throw once they pass LARGEST_SOURCE.
async function inflateBounded(packed) {
  const reader = sliced(packed).pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  const pieces = [];
  let total = 0;
  for (;;) {
    let step;
    try {
      step = await reader.read();
    } catch {
      throw new Error('its compressed song is cut short or corrupt');
    }
    if (step.done) break;
    total += step.value.length;
    if (total > LARGEST_SOURCE) {
      reader.cancel().catch(() => {});
      throw new Error(`its song is larger than any song source (${LARGEST_SOURCE / 2 ** 20} MiB ` +
                      'at most)');
    }
    pieces.push(step.value);
  }
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const piece of pieces) {
    bytes.set(piece, at);
    at += piece.length;
  }
  return bytes;
}

// The fragment (without '#') that holds the source.
export async function shareFragment(source) {
  const packed = await through(new TextEncoder().encode(source), new CompressionStream('deflate-raw'));
  return FRAGMENT_KEY + base64url(packed);
}

// The fragment (with or without '#') holds a song: true even when it is damaged.
export function holdsSong(fragment) {
  return fragment.replace(/^#/, '').startsWith(FRAGMENT_KEY);
}

// The source a fragment holds; throws with what is wrong with a damaged one.
export async function sourceFromFragment(fragment) {
  const body = fragment.replace(/^#/, '').slice(FRAGMENT_KEY.length);
  if (body === '') throw new Error('the link holds no song');
  const bytes = await inflateBounded(fromBase64url(body));
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    throw new Error('its song is not text');
  }
}

#!/usr/bin/env python3
"""Draws the skin of the Vela uninstaller: every PNG the screens ask for, at its fixed size and
frame layout. Usage: make_artwork.py <output folder>; writes <id>.png for each image.

Shapes are drawn at four times their size and scaled down, which gives smooth edges; alpha is
real alpha (not premultiplied), so corners and shadows blend over whatever lies below.
"""
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter

SS = 4  # supersampling factor

# The palette: a calm dusk sky for the wallpaper, one blue accent for everything clickable.
ACCENT = (79, 124, 255)
ACCENT_HOVER = (104, 146, 255)
ACCENT_PRESSED = (58, 100, 222)
SKY_TOP = (74, 99, 196)
SKY_MID = (122, 140, 230)
SKY_LOW = (247, 178, 160)
INK_SOFT = (140, 148, 166)
TRACK = (255, 255, 255, 56)
WHITE = (255, 255, 255)
# The page under the sky: deep night blue, so the screens' white texts read on it.
NAVY = (34, 41, 84)
NAVY_DEEP = (22, 27, 58)


def rgba(c, a=255):
    return (c[0], c[1], c[2], a)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(len(a)))


def canvas(w, h, scale=SS):
    return Image.new("RGBA", (w * scale, h * scale), (0, 0, 0, 0))


def down(img, w, h):
    return img.resize((w, h), Image.LANCZOS)


def vgradient(w, h, stops):
    """A vertical gradient through (position, colour) stops, opaque (RGB, so that translucent
    drawing on it blends instead of replacing pixels)."""
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        t = y / max(h - 1, 1)
        for i in range(len(stops) - 1):
            p0, c0 = stops[i]
            p1, c1 = stops[i + 1]
            if p0 <= t <= p1:
                c = mix(c0, c1, (t - p0) / max(p1 - p0, 1e-6))
                break
        for x in range(w):
            px[x, y] = c
    return img


def rounded_mask(w, h, r, scale=SS):
    m = Image.new("L", (w * scale, h * scale), 0)
    ImageDraw.Draw(m).rounded_rectangle((0, 0, w * scale - 1, h * scale - 1), r * scale, fill=255)
    return m.resize((w, h), Image.LANCZOS)


def shadowed_card(w, h, margin, radius, body):
    """A card of the given body image (w - 2 margin by h - 2 margin) with rounded corners and a
    soft shadow in the margin, all carried by the alpha channel."""
    cw, ch = w - 2 * margin, h - 2 * margin
    out = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    shadow = Image.new("L", (w, h), 0)
    ImageDraw.Draw(shadow).rounded_rectangle(
        (margin, margin + 2, margin + cw - 1, margin + ch + 1), radius, fill=90)
    shadow = shadow.filter(ImageFilter.GaussianBlur(margin / 2.2))
    out.paste(Image.new("RGBA", (w, h), (20, 28, 60, 255)), (0, 0), shadow)
    mask = rounded_mask(cw, ch, radius)
    out.alpha_composite(Image.composite(body, Image.new("RGBA", (cw, ch), (0, 0, 0, 0)), mask),
                        (margin, margin))
    return out


def hills(draw, w, h, base, amp, phase, colour, scale=1.0):
    pts = [(0, h)]
    for x in range(0, w + 1, 2):
        y = base + amp * math.sin(x / w * math.pi * 2 * scale + phase) \
            + amp * 0.4 * math.sin(x / w * math.pi * 5 * scale + phase * 1.7)
        pts.append((x, y))
    pts.append((w, h))
    draw.polygon(pts, fill=colour)


def wallpaper_scene(w, h, sun=0.0, sun_x=0.70):
    """The product's own motif: a dusk sky over soft layered hills; `sun` lifts the sun (0..1)."""
    big = vgradient(w * 2, h * 2, [(0.0, SKY_TOP), (0.55, SKY_MID), (1.0, SKY_LOW)])
    d = ImageDraw.Draw(big, "RGBA")
    sx, sy, sr = w * 2 * sun_x, h * 2 * (0.62 - 0.22 * sun), h * 2 * 0.13
    for k in range(6, 0, -1):
        d.ellipse((sx - sr * (1 + k * 0.35), sy - sr * (1 + k * 0.35),
                   sx + sr * (1 + k * 0.35), sy + sr * (1 + k * 0.35)), fill=(255, 226, 190, 14))
    d.ellipse((sx - sr, sy - sr, sx + sr, sy + sr), fill=(255, 236, 204, 255))
    hills(d, w * 2, h * 2, h * 2 * 0.70, h * 2 * 0.06, 0.6, (150, 130, 214, 255))
    hills(d, w * 2, h * 2, h * 2 * 0.80, h * 2 * 0.05, 2.1, (103, 96, 190, 255), 1.3)
    hills(d, w * 2, h * 2, h * 2 * 0.90, h * 2 * 0.04, 4.0, (66, 66, 150, 255), 0.8)
    return big.resize((w, h), Image.LANCZOS).convert("RGBA")


# ---- main window background (305) and message box background (244) ----

def main_background():
    W, H, M, R = 450, 491, 12, 14
    cw, ch = W - 2 * M, H - 2 * M
    body = vgradient(cw, ch, [(0.0, NAVY), (1.0, NAVY_DEEP)])
    scene = wallpaper_scene(cw, 190, sun_x=0.86)
    # The scene fades into the night-blue page at its lower edge.
    fade = Image.linear_gradient("L").resize((cw, 190))
    fade = fade.point(lambda v: 255 if v < 200 else int(255 * (255 - v) / 55))
    body.paste(scene, (0, 0), fade)
    d = ImageDraw.Draw(body, "RGBA")
    # A veil under the title bar area and a faint footer band.
    d.rectangle((0, 0, cw, 34), fill=(255, 255, 255, 26))
    d.rectangle((0, ch - 46, cw, ch), fill=(255, 255, 255, 12))
    d.line((0, ch - 46, cw, ch - 46), fill=(255, 255, 255, 30))
    return shadowed_card(W, H, M, R, body.convert("RGBA"))


def message_background():
    W, H, M, R = 381, 183, 10, 12
    cw, ch = W - 2 * M, H - 2 * M
    body = vgradient(cw, ch, [(0.0, NAVY), (1.0, NAVY_DEEP)])
    band = vgradient(cw, 24, [(0.0, SKY_TOP), (1.0, NAVY)])
    body.paste(band, (0, 0))
    d = ImageDraw.Draw(body, "RGBA")
    d.rectangle((0, ch - 52, cw, ch), fill=(255, 255, 255, 12))
    d.line((0, ch - 52, cw, ch - 52), fill=(255, 255, 255, 30))
    return shadowed_card(W, H, M, R, body.convert("RGBA"))


# ---- buttons ----

def pill_button(w, h, fill, edge=None, text_bar=None):
    img = canvas(w, h)
    d = ImageDraw.Draw(img)
    r = h * SS // 2
    box = (SS, SS, w * SS - SS - 1, h * SS - SS - 1)
    d.rounded_rectangle((box[0], box[1] + SS, box[2], box[3] + SS), r, fill=(30, 50, 120, 40))
    d.rounded_rectangle(box, r, fill=fill, outline=edge, width=SS if edge else 0)
    # A soft highlight on the upper half.
    hl = canvas(w, h)
    ImageDraw.Draw(hl).rounded_rectangle((box[0] + SS, box[1] + SS, box[2] - SS, (box[1] + box[3]) // 2),
                                         r, fill=(255, 255, 255, 28 if edge is None else 0))
    img.alpha_composite(hl)
    return down(img, w, h)


def strip(frames):
    w, h = frames[0].size
    out = Image.new("RGBA", (w * len(frames), h), (0, 0, 0, 0))
    for i, f in enumerate(frames):
        out.paste(f, (i * w, 0))
    return out


def primary_buttons():  # 237: 3 x 158 x 45
    return strip([pill_button(158, 45, rgba(c)) for c in (ACCENT, ACCENT_HOVER, ACCENT_PRESSED)])


def secondary_buttons():  # 241: 3 x 119 x 33, a quiet glass pill with a grey edge
    fills = ((255, 255, 255, 16), (255, 255, 255, 34), (255, 255, 255, 8))
    edges = ((170, 170, 170, 170), (200, 200, 200, 220), (150, 150, 150, 200))
    return strip([pill_button(119, 33, f, e) for f, e in zip(fills, edges)])


def caption_button(kind):  # 301 close, 302 minimise: 3 x 21 x 18, glyphs for a light title area
    frames = []
    for state in range(3):
        img = canvas(21, 18)
        d = ImageDraw.Draw(img)
        if state:
            bg = (255, 255, 255, 60) if state == 1 else (255, 255, 255, 100)
            if kind == "close":
                bg = (232, 72, 85, 230) if state == 1 else (200, 52, 66, 240)
            d.rounded_rectangle((0, 0, 21 * SS - 1, 18 * SS - 1), 4 * SS, fill=bg)
        ink = (255, 255, 255, 235)
        wline = int(1.6 * SS)
        cx, cy = 10.5 * SS, 9 * SS
        if kind == "close":
            s = 4 * SS
            d.line((cx - s, cy - s, cx + s, cy + s), fill=ink, width=wline)
            d.line((cx - s, cy + s, cx + s, cy - s), fill=ink, width=wline)
        else:
            d.line((cx - 4.5 * SS, cy + 0.5 * SS, cx + 4.5 * SS, cy + 0.5 * SS), fill=ink, width=wline)
        frames.append(down(img, 21, 18))
    return strip(frames)


# ---- checkbox (262): unchecked normal, hover, pressed, disabled; then the same checked ----

def checkbox_strip():
    frames = []
    for checked in (False, True):
        for state in range(4):
            img = canvas(16, 16)
            d = ImageDraw.Draw(img)
            box = (SS, SS, 15 * SS - 1, 15 * SS - 1)
            disabled = state == 3
            if checked:
                fill = {0: ACCENT, 1: ACCENT_HOVER, 2: ACCENT_PRESSED, 3: (190, 198, 214)}[state]
                d.rounded_rectangle(box, 3 * SS, fill=rgba(fill))
                d.line([(4.2 * SS, 8.2 * SS), (6.8 * SS, 10.8 * SS), (11.8 * SS, 5.2 * SS)],
                       fill=(255, 255, 255, 255), width=int(1.8 * SS), joint="curve")
            else:
                edge = {0: (178, 186, 204), 1: ACCENT, 2: ACCENT_PRESSED, 3: (214, 218, 228)}[state]
                fill = (255, 255, 255, 60) if state == 2 else ((255, 255, 255, 12) if disabled else (255, 255, 255, 30))
                d.rounded_rectangle(box, 3 * SS, fill=fill, outline=rgba(edge), width=SS)
            frames.append(down(img, 16, 16))
    return strip(frames)


# ---- progress background (247) ----

def progress_background():
    img = canvas(309, 6)
    ImageDraw.Draw(img).rounded_rectangle((0, 0, 309 * SS - 1, 6 * SS - 1), 3 * SS, fill=TRACK)
    return down(img, 309, 6)


# ---- the app mark: a framed little wallpaper, used by the animations ----

def app_mark(size, sun=0.0, lift=0.0, alpha=255):
    """A rounded tile showing the wallpaper scene, `lift` pixels higher, with a soft shadow."""
    img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    tile = int(size * 0.62)
    x0 = (size - tile) // 2
    y0 = int((size - tile) / 2 - lift)
    sh = Image.new("L", (size, size), 0)
    ImageDraw.Draw(sh).rounded_rectangle((x0 + 2, y0 + 6, x0 + tile - 2, y0 + tile + 4), tile // 5,
                                         fill=int(70 * alpha / 255))
    sh = sh.filter(ImageFilter.GaussianBlur(5))
    img.paste(Image.new("RGBA", (size, size), (30, 40, 90, 255)), (0, 0), sh)
    scene = wallpaper_scene(tile, tile, sun)
    mask = rounded_mask(tile, tile, tile // 5)
    if alpha < 255:
        mask = mask.point(lambda v: v * alpha // 255)
    img.alpha_composite(Image.composite(scene, Image.new("RGBA", (tile, tile), (0, 0, 0, 0)), mask), (x0, y0))
    return img


def start_animation():  # 267: 20 x 110 x 110, the mark floats gently; 268 its still image
    frames = []
    for i in range(20):
        t = i / 20.0
        frames.append(app_mark(110, sun=0.5 + 0.5 * math.sin(t * 2 * math.pi) * 0.6,
                               lift=3 * math.sin(t * 2 * math.pi)))
    return strip(frames), app_mark(110, sun=0.5)


def removal_animation():  # 263: 50 x 154 x 154, looping: a ring sweeps round the fading mark
    frames = []
    S = 154
    for i in range(50):
        t = i / 50.0
        img = canvas(S, S)
        d = ImageDraw.Draw(img)
        pad = 10 * SS
        box = (pad, pad, S * SS - pad, S * SS - pad)
        d.ellipse(box, outline=TRACK, width=5 * SS)
        start = t * 360 - 90
        sweep = 70 + 50 * math.sin(t * 2 * math.pi)
        segments = 24
        for k in range(segments):
            a0 = start + sweep * k / segments
            a1 = start + sweep * (k + 1) / segments + 0.8
            c = mix(mix(ACCENT, WHITE, 0.55), ACCENT, k / (segments - 1))
            d.arc(box, a0, a1, fill=rgba(c), width=5 * SS)
        img = down(img, S, S)
        # The mark breathes a little while it is being taken away.
        mark = app_mark(100, sun=0.5, alpha=int(215 + 40 * math.cos(t * 2 * math.pi)))
        img.alpha_composite(mark, ((S - 100) // 2, (S - 100) // 2))
        frames.append(img)
    return strip(frames)


def finished_frame(t):
    """A green disc that grows in, then a white tick drawn stroke by stroke; t in 0..1."""
    S = 110
    img = canvas(S, S)
    d = ImageDraw.Draw(img)
    grow = min(t / 0.45, 1.0)
    ease = 1 - (1 - grow) ** 3
    r = (34 + 2 * math.sin(min(grow, 1) * math.pi)) * ease * SS
    c = S * SS / 2
    for k in range(5, 0, -1):
        rr = r + k * 3 * SS
        d.ellipse((c - rr, c - rr, c + rr, c + rr), fill=(76, 201, 140, int(10 * ease)))
    d.ellipse((c - r, c - r, c + r, c + r), fill=(62, 190, 128, 255))
    tick = [(c - 14 * SS, c + 1 * SS), (c - 4 * SS, c + 11 * SS), (c + 16 * SS, c - 10 * SS)]
    p = max(0.0, (t - 0.4) / 0.6)
    if p > 0:
        l1 = math.dist(tick[0], tick[1])
        l2 = math.dist(tick[1], tick[2])
        along = p * (l1 + l2)
        pts = [tick[0]]
        if along <= l1:
            f = along / l1
            pts.append(mix(tick[0], tick[1], f))
        else:
            pts.append(tick[1])
            f = (along - l1) / l2
            pts.append(mix(tick[1], tick[2], f))
        d.line(pts, fill=(255, 255, 255, 255), width=6 * SS, joint="curve")
        for q in (pts[0], pts[-1]):
            d.ellipse((q[0] - 3 * SS, q[1] - 3 * SS, q[0] + 3 * SS, q[1] + 3 * SS), fill=(255, 255, 255, 255))
    return down(img, S, S)


def finished_animation():  # 265: 16 x 110 x 110; 266 its still image, the finished tick
    return strip([finished_frame(i / 15.0) for i in range(16)]), finished_frame(1.0)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    start, start_still = start_animation()
    done, done_still = finished_animation()
    images = {
        237: primary_buttons(),
        241: secondary_buttons(),
        244: message_background(),
        247: progress_background(),
        262: checkbox_strip(),
        263: removal_animation(),
        265: done,
        266: done_still,
        267: start,
        268: start_still,
        301: caption_button("close"),
        302: caption_button("minimise"),
        305: main_background(),
    }
    for ident, img in images.items():
        img.save(os.path.join(out, "%d.png" % ident), optimize=True)


if __name__ == "__main__":
    main()
